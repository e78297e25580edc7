#!/usr/bin/env bash
# Sources dorvamp's bash completion after bash-completion's own functions and
# checks what it offers for command lines typed up to a TAB, in a folder of
# images, other files and folders. COMP_WORDS and the rest are set by hand as
# bash sets them: split at blanks and around '=', the word at the cursor
# last. Arguments: the completion script and an empty work folder to use.
set -u
script=$1
work=$2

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
cores=$(seq "$(getconf _NPROCESSORS_ONLN)" | joined)

# The line up to the TAB, what is offered, and whether no space is to follow
# a choice that completes the word.
cases=(
    'dorvamp --di'              '--directory=|--disk-folders|--disk='  nospace
    'dorvamp --dir'             '--directory='                         nospace
    'dorvamp --j'               '--jobs=|--json'                       nospace
    'dorvamp -d '               'my disks|out'                         ''
    'dorvamp --directory='      'my disks|out'                         ''
    'dorvamp -ld o'             'out'                                  ''
    'dorvamp --disk='           ''                                     ''
    'dorvamp --jobs='           "$cores"                               ''
    'dorvamp -qj '              "$cores"                               ''
    'dorvamp '                  'B.D88|a.d88'                          ''
    'dorvamp -l '               'B.D88|a.d88'                          ''
    'dorvamp -d out --disk 0 '  'B.D88|a.d88'                          ''
    'dorvamp n'                 'notes.txt'                            ''
    'dorvamp my'                'my disks'                             ''
    'dorvamp a.d88 '            ''                                     ''
    'dorvamp a.d88 GAME.BAS '   ''                                     ''
    'dorvamp a.d88 --q'         '--quiet'                              ''
    'dorvamp -- --q'            ''                                     ''
    'dorvamp --help '           ''                                     ''
)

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
