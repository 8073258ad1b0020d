# bash completion for lzhost
_lzhost() {
    local cur prev words cword
    _init_completion || return

    case $prev in
        -o | --output)
            _filedir -d
            return
            ;;
        --module)
            _filedir 'so|dll'
            return
            ;;
        --codepage)
            COMPREPLY=($(compgen -W "auto 437 850 852 866 932 936 949 950 utf-8" -- "$cur"))
            return
            ;;
        --max-size)
            return
            ;;
    esac

    # The command is the first word that is no option (nor an option's value).
    local i command="" archive="" word
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        case $word in
            -o | --output | --module | --codepage | --max-size) ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=$word
                elif [[ -z $archive ]]; then
                    archive=$word
                fi
                ;;
        esac
    done

    if [[ $cur == -* ]]; then
        local options="-q --quiet --module --codepage -h --help --version"
        case $command in
            l | list) options+=" --json" ;;
            t | test) options+=" --json --max-size" ;;
            x | extract) options+=" -o --output -y --yes -n --no --keep-broken --json --max-size" ;;
            p) options+=" --max-size" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "l t x p list test extract" -- "$cur"))
        return
    fi
    if [[ -z $archive ]]; then
        _filedir '@(lzh|lha|lzs|LZH|LHA|LZS)'
        return
    fi
    # Patterns: the entries of the archive.
    [[ $command == l || $command == list ]] && return
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$("${words[0]}" l -q "$archive" 2>/dev/null | sed -n 's/^.\{65\}//p')" -- "$cur"))
} &&
    complete -F _lzhost lzhost
