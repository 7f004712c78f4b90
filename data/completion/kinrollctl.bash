# bash completion for kinrollctl                           -*- shell-script -*-
# kinrollctl itself says what may come next (`kinrollctl __complete WORD...`): its commands and
# options, and the contacts of the book where a command takes one.

_kinrollctl() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local program=${COMP_WORDS[0]/#\~/$HOME}
    local reply
    # What was typed as Ann\ Lee is the word Ann Lee.
    reply=$("$program" __complete "${COMP_WORDS[@]:1:COMP_CWORD-1}" "${cur//\\/}" 2>/dev/null) ||
        return 0
    local IFS=$'\n'
    local -a lines=($reply)
    COMPREPLY=()
    if [[ ${lines[0]} == :files ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
    fi
    local line value
    for line in "${lines[@]:1}"; do
        value=${line%%$'\t'*}
        COMPREPLY+=("$(printf '%q' "$value")")
    done
}
complete -F _kinrollctl kinrollctl
