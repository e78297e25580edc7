#!/usr/bin/env bash
# Sources dorvamp's bash completion after bash-completion's own functions and
# checks what it offers for command lines typed up to a TAB, in a folder of
# images, other files and folders. COMP_WORDS and the rest are set by hand as
# bash sets them: split at blanks and around '=', the word at the cursor
# last. The options are also taken from the command's --help, so that none
# it names is missed. Every case is tried twice: in a plain bash, where the
# script completes by itself, and after bash-completion's functions, whose
# helpers it then uses. Arguments: the completion script, the command, an
# empty work folder to use and the sample image, whose entry names are
# completed after it.
set -u
script=$1
dorvamp=$2
work=$3
sample=$4

helpers=/usr/share/bash-completion/bash_completion
if [[ ! -r $helpers ]]; then
    echo "$helpers is missing: install the Debian package bash-completion" >&2
    exit 1
fi

rm -rf "$work"
mkdir -p "$work/out" "$work/my disks"
cd "$work" || exit 1
touch a.d88 B.D88 notes.txt "my disks/c.d88"
cp "$sample" sample.d88
# The names are listed by the command being completed, found on the PATH.
PATH=$(dirname "$dorvamp"):$PATH

# compopt works only while bash is completing; here it notes what it is asked.
compopt() { asked+=" $*"; }

# Sourced by an interactive bash that reads no start-up file, the script
# defines the completion without a word on standard error.
errors=$(bash --norc -i -c "source '$script' && complete -p dorvamp" 2>&1 >/dev/null | grep -v 'job control\|process group')
if [[ $errors ]] || ! bash --norc -i -c "source '$script' && complete -p dorvamp" >/dev/null 2>&1; then
    echo "source $script in bash --norc -i: $errors" >&2
    exit 1
fi

set_words() {
    local token
    COMP_LINE=$1
    COMP_POINT=${#1}
    COMP_WORDS=()
    set -f
    for token in $1; do
        while [[ $token == *=* ]]; do
            [[ ${token%%=*} ]] && COMP_WORDS+=("${token%%=*}")
            COMP_WORDS+=("=")
            token=${token#*=}
        done
        [[ $token ]] && COMP_WORDS+=("$token")
    done
    set +f
    [[ $1 == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# Sorted and joined by |, each once, as in the table below; with nosort,
# joined in the order offered.
joined() { LC_ALL=C sort -u | paste -sd '|'; }
jobs=$(seq 16 | paste -sd '|')  # --jobs takes 1 to 16, offered in that order
images='B.D88|a.d88|sample.d88'

# The line up to the TAB, what is offered, and the options asked of
# compopt: nospace when no space is to follow a choice that completes the
# word, nosort when the choices are offered in their own order.
cases=(
    'dorvamp --di'              '--directory=|--disk-folders|--disk-name=|--disk='  nospace
    'dorvamp --media='          '2D|2DD'                               ''
    'dorvamp --dir'             '--directory='                         nospace
    'dorvamp --j'               '--jobs=|--json'                       nospace
    'dorvamp -d '               'my disks|out'                         ''
    'dorvamp --directory='      'my disks|out'                         ''
    'dorvamp -ld o'             'out'                                  ''
    'dorvamp --disk='           ''                                     ''
    'dorvamp --dir '            'my disks|out'                         ''
    'dorvamp --jobs='           "$jobs"                                nosort
    'dorvamp -qj '              "$jobs"                                nosort
    'dorvamp --jo '             "$jobs"                                nosort
    'dorvamp --jobs=1'          '1|10|11|12|13|14|15|16'               nosort
    'dorvamp '                  "$images"                              ''
    'dorvamp -l '               "$images"                              ''
    'dorvamp -d out --disk 0 '  "$images"                              ''
    'dorvamp --dir out -j 2 '   "$images"                              ''
    'dorvamp --directory=out '  "$images"                              ''
    'dorvamp n'                 'notes.txt'                            ''
    'dorvamp my'                'my disks'                             ''
    'dorvamp a.d88 '            ''                                     ''
    'dorvamp a.d88 GAME.BAS '   ''                                     ''
    'dorvamp a.d88 --q'         '--quiet'                              ''
    'dorvamp -- --q'            ''                                     ''
    'dorvamp --disk '           ''                                     ''
    'dorvamp --help '           ''                                     ''
    'dorvamp -r a.d88 n'        'notes.txt'                            ''
    'dorvamp --create a.d88 '   'B.D88|a.d88|my disks|notes.txt|out|sample.d88'  ''
    'dorvamp --delete a.d88 '   ''                                     ''
    'dorvamp sample.d88 '       'DISK2.TXT|EMPTY.DAT|HELLO.BAS|LONG.BAS|README'  ''
    'dorvamp sample.d88 he'     'HELLO.BAS'                            ''
    'dorvamp -t sample.d88 README L'  'LONG.BAS'                       ''
    'dorvamp --delete --disk=1 sample.d88 '  'DISK2.TXT|EMPTY.DAT'     ''
    'dorvamp --disk 0 -u -l sample.d88 '  'HELLO.BAS|LONG.BAS|README'  ''
    'dorvamp -r sample.d88 s'   'sample.d88'                           ''
    'dorvamp -- sample.d88 E'   'EMPTY.DAT'                            ''
    'dorvamp --mo'              '--mount'                              ''
    'dorvamp --mount a.d88 '    'my disks|out'                         ''
    'dorvamp -f --mount sample.d88 o'  'out'                           ''
)

# From --help: every long option, with a '=' when it takes a value, and
# each short option that takes none and lets the run go on (not -h or -V),
# which may come first in a cluster that ends in -d.
help=$("$dorvamp" --help) || exit 1
long=()
while IFS= read -r text; do
    [[ $text =~ ^' '+(-([A-Za-z]),' ')?--([a-z0-9-]+)(=[A-Z]+)?' ' ]] || continue
    long+=("--${BASH_REMATCH[3]}${BASH_REMATCH[4]:+=}")
    if [[ ${BASH_REMATCH[2]} && ! ${BASH_REMATCH[4]} && $text != *' and exit' ]]; then
        cases+=("dorvamp -${BASH_REMATCH[2]}d " 'my disks|out' '')
        cases+=("dorvamp -${BASH_REMATCH[2]} " "$images" '')
    fi
done <<<"$help"
if ((${#long[@]} < 13)); then
    echo "only ${#long[@]} long options found in dorvamp --help" >&2
    exit 1
fi
cases+=('dorvamp --' "$(printf '%s\n' "${long[@]}" | joined)" nospace)

# Tries every case; the first argument names the setting in messages.
check_cases() {
    local c line offered flags failed=0
    for ((c = 0; c < ${#cases[@]}; c += 3)); do
        line=${cases[c]}
        set_words "$line"
        COMPREPLY=()
        asked=
        _dorvamp dorvamp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        flags=
        [[ $asked == *'-o nospace'* ]] && flags=nospace
        [[ $asked == *'-o nosort'* ]] && flags+=nosort
        if [[ $flags == nosort ]]; then
            offered=$(printf '%s\n' "${COMPREPLY[@]}" | paste -sd '|')
        else
            offered=$(printf '%s\n' "${COMPREPLY[@]}" | joined)
        fi
        if [[ $offered != "${cases[c + 1]}" || $flags != "${cases[c + 2]}" ]]; then
            echo "$1: '$line<TAB>' offers '$offered' $flags instead of '${cases[c + 1]}' ${cases[c + 2]}" >&2
            failed=1
        fi
    done
    return $failed
}

failed=0
# First in this shell before bash-completion is loaded, with extglob off
# as a plain bash has it: sourcing the script must leave it off.
(
    shopt -u extglob
    source "$script"
    if shopt -q extglob; then
        echo "sourcing $script turned extglob on" >&2
        exit 1
    fi
    check_cases 'plain bash'
) || failed=1
source "$helpers"
source "$script"
check_cases 'with bash-completion' || failed=1
exit $failed
