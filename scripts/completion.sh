#!/usr/bin/env bash
# Writes the bash completion of a program, made from its --help (whose option
# lines come from the program's option table), at build time:
#   scripts/completion.sh PROGRAM OUT
# The completion offers every option, long and short names, to a word that
# starts with "-"; after an option, what its argument's word in --help asks
# for: file names for FILE and IMAGE, the words of a choice such as "y|z",
# nothing for a number or a colour; the first argument that is no option (the
# scene) completes to .iv files and folders, later ones (the export's OUT) to
# any file name.
set -euo pipefail
program=$1 out=$2
name=$(basename "$program")
function=_${name//-/_}

# "  --up, -up y|z   the up axis..." gives "--up -up y|z"; a flag "--check -c"
options=$("$program" --help | sed -nE 's/^  (--[a-z-]+), (-[A-Za-z]+)( ([^ ]+))?  .*/\1 \2 \4/p')
[ -n "$options" ] || { echo "completion.sh: no options in $name --help" >&2; exit 1; }

words=() files=() values=() choices=() choiceArms=()
while read -r long short argument; do
    words+=("$long" "$short")
    case "$argument" in
        "") ;;
        FILE | IMAGE) files+=("$long" "$short") ;;
        *"|"*)
            choices+=("$long" "$short")
            choiceArms+=("$long|$short) mapfile -t COMPREPLY < <(compgen -W '${argument//|/ }' -- \"\$cur\"); return ;;")
            ;;
        *) values+=("$long" "$short") ;;
    esac
done <<<"$options"

# One arm of a case, indented by INDENT: the words joined by "|", then the
# action; nothing when there are no words
arm() { # INDENT ACTION WORD...
    local indent=$1 action=$2 IFS='|'
    shift 2
    [ $# -eq 0 ] || echo "$indent$*) $action ;;"
}

{
    echo "# bash completion for $name, made from \`$name --help\` by scripts/completion.sh"
    echo "$function() {"
    echo '    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}'
    echo '    COMPREPLY=()'
    echo '    case $prev in'
    arm '        ' 'mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return' "${files[@]}"
    arm '        ' 'return' "${values[@]}"
    for choice in "${choiceArms[@]}"; do echo "        $choice"; done
    echo '    esac'
    echo '    if [[ $cur == -* ]]; then'
    echo "        mapfile -t COMPREPLY < <(compgen -W \"${words[*]}\" -- \"\$cur\")"
    echo '        return'
    echo '    fi'
    echo '    # The arguments before this one that are no options: the first is the scene'
    echo '    local i operands=0'
    echo '    for ((i = 1; i < COMP_CWORD; i++)); do'
    echo '        case ${COMP_WORDS[i]} in'
    arm '            ' 'i=$((i + 1))' "${files[@]}" "${values[@]}" "${choices[@]}"
    echo '            -*) ;;'
    echo '            *) operands=$((operands + 1)) ;;'
    echo '        esac'
    echo '    done'
    echo '    if ((operands == 0)); then'
    echo "        mapfile -t COMPREPLY < <(compgen -d -- \"\$cur\"; compgen -f -X '!*.[iI][vV]' -- \"\$cur\")"
    echo '    else'
    echo '        mapfile -t COMPREPLY < <(compgen -f -- "$cur")'
    echo '    fi'
    echo '}'
    echo "complete -o filenames -F $function $name"
} >"$out.tmp"
bash -n "$out.tmp"
mv "$out.tmp" "$out"
