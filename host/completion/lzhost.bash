# bash completion for lzhost. It uses bash-completion's helpers where they
# are loaded and plain bash where they are not.

# Files (folders only with -d), quoted as the command line needs them.
_lzhost_files() {
    if declare -F _filedir >/dev/null; then
        _filedir "$@"
        return
    fi
    local IFS=$'\n' file kind=-f
    [[ $1 == -d ]] && kind=-d
    COMPREPLY=()
    for file in $(compgen $kind -- "$cur"); do
        COMPREPLY+=("$(printf '%q' "$file")")
    done
}

_lzhost() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    case $prev in
        -o | --output)
            _lzhost_files -d
            return
            ;;
        --module)
            _lzhost_files 'so|dll'
            return
            ;;
        --codepage)
            COMPREPLY=($(compgen -W "auto 437 850 852 866 932 936 949 950 utf-8 euc-jp sjis windows-1252" -- "$cur"))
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
            l | list | v) options+=" --json" ;;
            t | test) options+=" --json --max-size" ;;
            x | extract | e) options+=" -o --output -y --yes -n --no --keep-broken --json --max-size" ;;
            p) options+=" --max-size" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "l v t x e p list test extract" -- "$cur"))
        return
    fi
    if [[ -z $archive ]]; then
        _lzhost_files '@(lzh|lha|lzs|LZH|LHA|LZS)'
        return
    fi
    # Patterns: the entries of the archive, each one word on the command line
    # (a name with spaces quoted).
    [[ $command == l || $command == list || $command == v ]] && return
    local IFS=$'\n' entry
    COMPREPLY=()
    for entry in $("${words[0]}" l -q "$archive" 2>/dev/null | sed -n 's/^.\{65\}//p'); do
        [[ $entry == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$entry")")
    done
} &&
    complete -F _lzhost lzhost
