# fish completion for kestrune. The verbs and their options come from the client's own usage
# text; pane and tab ids from the running application or, for the daemon verb kill, from the
# daemon, as the client lists them.

function __kestrune_ids --argument-names kind cli
    $cli __ids $kind 2>/dev/null
end

function __kestrune_complete
    set -l words (commandline -opc)
    set -l current (commandline -ct)
    set -l cli $words[1]
    # The options that take a value (--lines <n>, ...): their values are no arguments.
    set -l valued ($cli --help 2>/dev/null | string match -ar -- '--[a-z][a-z-]* <' | string replace -r ' <$' '' | sort -u)
    set -l verb
    set -l arg 0
    set -l skip 0
    for w in $words[2..-1]
        if test $skip -eq 1
            set skip 0
            continue
        end
        switch $w
            case --
            case '-*'
                contains -- $w $valued; and set skip 1
            case '*'
                if test -z "$verb"
                    set verb $w
                else
                    set arg (math $arg + 1)
                end
        end
    end

    if test -z "$verb"
        $cli --help 2>/dev/null | awk '$1 == "kestrune" && $2 ~ /^[a-z]/ { print $2 }' | sort -u
        printf '%s\n' -h --help --version
        return
    end

    # The verb's usage line names its options and what each argument is.
    set -l usage ($cli $verb --help 2>/dev/null | head -n 1)
    if test $skip -eq 1
        # The word is the value of the option before it.
        test "$words[-1]" = --out; and __fish_complete_path $current
        test "$words[-1]" = --profile; and __kestrune_ids profile $cli
        return
    end
    if string match -q -- '-*' $current
        string match -ar -- '--[a-z][a-z-]*' $usage | sort -u
        echo --help
        return
    end
    # The placeholders of the positional arguments, in order: <pane>, <tab>, <paneID>, ...
    set -l placeholders (string replace -ar '\[[^]]*\]' '' -- $usage | string replace -ar -- '--[a-z-]+ <[^>]*>' '' | string match -ar '<[^>]+>')
    set -l index (math $arg + 1)
    test $index -le (count $placeholders); or return
    switch $placeholders[$index]
        case '<pane>'
            __kestrune_ids pane $cli
        case '<paneID>'
            if test "$verb" = kill
                __kestrune_ids daemon $cli
            else
                __kestrune_ids pane $cli
            end
        case '<tab>'
            __kestrune_ids tab $cli
    end
end

complete -c kestrune -f -a '(__kestrune_complete)'
