# bash completion for kestrune. The verbs and their options come from the client's own usage
# text; pane and tab ids from the running application or, for the daemon verb kill, from the
# daemon, as the client lists them.

_kestrune_ids() {
    # $1: pane, tab, daemon or profile; $2: the client
    "$2" __ids "$1" 2>/dev/null
}

_kestrune() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local cli=${COMP_WORDS[0]}
    local verb="" i arg=0
    # The options that take a value (--lines <n>, ...): their values are no arguments.
    local valued
    valued=" $("$cli" --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]* <' | cut -d' ' -f1 | sort -u | tr '\n' ' ') "
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --) ;;
            -*) [[ $valued == *" ${COMP_WORDS[i]} "* ]] && ((i++)) ;;
            *)
                if [[ -z $verb ]]; then verb=${COMP_WORDS[i]}; else ((arg++)); fi
                ;;
        esac
    done

    if [[ -z $verb ]]; then
        local verbs
        verbs=$("$cli" --help 2>/dev/null | awk '$1 == "kestrune" && $2 ~ /^[a-z]/ { print $2 }' | sort -u)
        COMPREPLY=($(compgen -W "$verbs -h --help --version" -- "$cur"))
        return
    fi

    # The verb's usage line names its options and what each argument is.
    local usage
    usage=$("$cli" "$verb" --help 2>/dev/null | head -n 1)
    case $prev in
        --out) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --profile) COMPREPLY=($(compgen -W "$(_kestrune_ids profile "$cli")" -- "$cur")); return ;;
    esac
    [[ $valued == *" $prev "* ]] && return
    if [[ $cur == -* ]]; then
        local options
        options=$(grep -oE -- '--[a-z][a-z-]*' <<<"$usage" | sort -u)
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi
    # The placeholders of the positional arguments, in order: <pane>, <tab>, <paneID>, ...
    local placeholders
    placeholders=($(sed -E 's/\[[^]]*\]//g; s/--[a-z-]+ <[^>]*>//g' <<<"$usage" | grep -oE '<[^>]+>'))
    case ${placeholders[arg]} in
        "<pane>") COMPREPLY=($(compgen -W "$(_kestrune_ids pane "$cli")" -- "$cur")) ;;
        "<paneID>")
            if [[ $verb == kill ]]; then
                COMPREPLY=($(compgen -W "$(_kestrune_ids daemon "$cli")" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "$(_kestrune_ids pane "$cli")" -- "$cur"))
            fi
            ;;
        "<tab>") COMPREPLY=($(compgen -W "$(_kestrune_ids tab "$cli")" -- "$cur")) ;;
    esac
}

complete -F _kestrune kestrune
