#!/usr/bin/env bash
# Sources dorvamp's bash completion after bash-completion's own functions and
# checks what it offers for command lines typed up to a TAB, in a folder of
# images, other files and folders. COMP_WORDS and the rest are set by hand as
# bash sets them: split at blanks and around '=', the word at the cursor
# last. The options are also taken from the command's --help, so that none
# it names is missed. Arguments: the completion script, the command and an
# empty work folder to use.
set -u
script=$1
dorvamp=$2
work=$3

helpers=/usr/share/bash-completion/bash_completion
if [[ ! -r $helpers ]]; then
    echo "$helpers is missing: install the Debian package bash-completion" >&2
    exit 1
fi
source "$helpers"
source "$script"

rm -rf "$work"
mkdir -p "$work/out" "$work/my disks"
cd "$work" || exit 1
touch a.d88 B.D88 notes.txt "my disks/c.d88"

# compopt works only while bash is completing; here it notes what it is asked.
compopt() { asked+=" $*"; }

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

# Sorted and joined by |, each once, as in the table below.
joined() { LC_ALL=C sort -u | paste -sd '|'; }
jobs=$(seq 16 | joined)  # --jobs takes 1 to 16

# The line up to the TAB, what is offered, and whether no space is to follow
# a choice that completes the word.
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
    'dorvamp --jobs='           "$jobs"                                ''
    'dorvamp -qj '              "$jobs"                                ''
    'dorvamp --jo '             "$jobs"                                ''
    'dorvamp --jobs=1'          '1|10|11|12|13|14|15|16'               ''
    'dorvamp '                  'B.D88|a.d88'                          ''
    'dorvamp -l '               'B.D88|a.d88'                          ''
    'dorvamp -d out --disk 0 '  'B.D88|a.d88'                          ''
    'dorvamp --dir out -j 2 '   'B.D88|a.d88'                          ''
    'dorvamp --directory=out '  'B.D88|a.d88'                          ''
    'dorvamp n'                 'notes.txt'                            ''
    'dorvamp my'                'my disks'                             ''
    'dorvamp a.d88 '            ''                                     ''
    'dorvamp a.d88 GAME.BAS '   ''                                     ''
    'dorvamp a.d88 --q'         '--quiet'                              ''
    'dorvamp -- --q'            ''                                     ''
    'dorvamp --disk '           ''                                     ''
    'dorvamp --help '           ''                                     ''
    'dorvamp -r a.d88 n'        'notes.txt'                            ''
    'dorvamp --create a.d88 '   'B.D88|a.d88|my disks|notes.txt|out'   ''
    'dorvamp --delete a.d88 '   ''                                     ''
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
        cases+=("dorvamp -${BASH_REMATCH[2]} " 'B.D88|a.d88' '')
    fi
done <<<"$help"
if ((${#long[@]} < 13)); then
    echo "only ${#long[@]} long options found in dorvamp --help" >&2
    exit 1
fi
cases+=('dorvamp --' "$(printf '%s\n' "${long[@]}" | joined)" nospace)

failed=0
for ((c = 0; c < ${#cases[@]}; c += 3)); do
    line=${cases[c]}
    set_words "$line"
    COMPREPLY=()
    asked=
    _dorvamp dorvamp "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    offered=$(printf '%s\n' "${COMPREPLY[@]}" | joined)
    space=
    [[ $asked == *'-o nospace'* ]] && space=nospace
    if [[ $offered != "${cases[c + 1]}" || $space != "${cases[c + 2]}" ]]; then
        echo "'$line<TAB>' offers '$offered' $space instead of '${cases[c + 1]}' ${cases[c + 2]}" >&2
        failed=1
    fi
done
exit $failed
