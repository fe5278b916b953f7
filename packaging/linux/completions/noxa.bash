# bash completion for noxa, the helper agents run, and for the Nocturo app: noxa's commands,
# --screen and the panel's preset times after on, --json after status, the agents after connect
# and disconnect; Nocturo's options and preview scenarios. Needs nothing but bash itself.
# Installed as completions/noxa and completions/Nocturo, so bash-completion loads it for either.

_noxa() {
    local current=${COMP_WORDS[COMP_CWORD]} words="" typed=() i
    for ((i = 2; i < COMP_CWORD; i++)); do typed+=("${COMP_WORDS[i]}"); done
    if ((COMP_CWORD == 1)); then
        words="on off status agents connect disconnect instructions update version help"
    else
        case ${COMP_WORDS[1],,} in
        on)
            # After "until" comes a clock time; after a time only the option is left.
            [[ ${COMP_WORDS[COMP_CWORD - 1]} == until ]] && return 0
            words="--screen"
            local word timed=""
            for word in "${typed[@]}"; do [[ $word == -* ]] || timed=yes; done
            [[ -n $timed ]] || words+=" 30m 1h 2h 4h 8h forever until"
            ;;
        status) words="--json" ;;
        connect | disconnect) words="claude-code codex cursor claude-app" ;;
        esac
    fi
    # A word already given is not offered again.
    local left="" word
    for word in $words; do
        [[ " ${typed[*]} " == *" $word "* ]] || left+="$word "
    done
    mapfile -t COMPREPLY < <(compgen -W "$left" -- "$current")
}

_nocturo() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]}
    case $previous in
    --preview)
        mapfile -t COMPREPLY < <(compgen -W "on screen forever screen-forever update off" -- "$current")
        return 0
        ;;
    --snapshot)
        mapfile -t COMPREPLY < <(compgen -f -- "$current")
        return 0
        ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "--headless --preview --dark --light --offscreen --snapshot --install-login-item --version --help" -- "$current")
}

complete -F _noxa noxa
complete -F _nocturo Nocturo
