# fish completion for kinrollctl: kinrollctl itself says what may come next
# (`kinrollctl __complete WORD...`): its commands and options, and the contacts of the book,
# each id with its name, where a command takes one.

function __kinrollctl_complete
    set -l words (commandline -opc)
    set -l reply ($words[1] __complete $words[2..-1] "$(commandline -ct)" 2>/dev/null)
    or return
    if test "$reply[1]" = :files
        __fish_complete_path (commandline -ct)
        return
    end
    printf '%s\n' $reply[2..-1]
end

complete -c kinrollctl -f -a '(__kinrollctl_complete)'
