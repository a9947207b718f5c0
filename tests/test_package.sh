#!/usr/bin/env bash
# Installs the build into a scratch prefix and packs it as a Debian package,
# then runs both programs from each, as a user who installs them would, and
# reads the package as Debian's tools and a desktop would: lintian, the man
# pages, the documents' links, the desktop entry and MIME type, the bash
# completion. Also configures the sources with BUILD_TESTING=OFF: only the
# programs.
#   test_package.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Renders an installed example without a display, unrolls it to STL and
# writes it as a web page (with the page's parts installed beside the
# examples).
run_programs() { # BIN_DIR EXAMPLES_DIR
    local out="$scratch/out"
    mkdir -p "$out"
    env -u DISPLAY "$1/tessvane" -f "$2/menger.iv" -os "$out/menger.png" -w 64 -h 48 >/dev/null \
        || fail "$1/tessvane did not render $2/menger.iv"
    [ "$(/usr/bin/identify -format '%m %wx%h' "$out/menger.png")" = "PNG 64x48" ] \
        || fail "$1/tessvane wrote no 64x48 PNG"
    "$1/tessvane-expand" "$2/sierpinski.iv" "$out/s.stl" 2>/dev/null \
        || fail "$1/tessvane-expand did not export $2/sierpinski.iv"
    [ -s "$out/s.stl" ] || fail "$1/tessvane-expand wrote an empty STL"
    "$1/tessvane-expand" "$2/five_levels.iv" "$out/p.html" 2>/dev/null \
        || fail "$1/tessvane-expand did not write a web page of $2/five_levels.iv"
    grep -q "Permission is hereby granted" "$out/p.html" || fail "the page lacks three.js's licence"
    for program in tessvane tessvane-expand; do
        [ "$("$1/$program" --version)" = "$program $version" ] || fail "$program --version"
    done
    rm -rf "$out"
}

# Both programs' pages have the sections a reader looks for, with the
# synopsis of each program; the expander's page never calls it a viewer;
# every page renders without a warning.
check_man_pages() { # MAN_DIR
    local program page synopsis
    for program in tessvane tessvane-expand; do
        page=$1/man1/$program.1.gz
        gzip -t "$page" || fail "$page is not compressed"
        for section in NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES '"EXIT STATUS"' '"SEE ALSO"'; do
            zgrep -qx "\.SH $section" "$page" || fail "$program.1 has no section $section"
        done
        synopsis=$(MANWIDTH=200 man -l "$page" 2>/dev/null | sed -n '/^SYNOPSIS/{n;p}' | tr -s ' ')
        case $program in
            tessvane) [ "$synopsis" = " tessvane [OPTION]... SCENE" ] ;;
            tessvane-expand) [ "$synopsis" = " tessvane-expand [OPTION]... SCENE OUT" ] ;;
        esac || fail "$program.1's synopsis is '$synopsis'"
        # The options come from --help, that is from the option table
        zgrep -q 'antialias\|instances' "$page" || fail "$program.1 lists no options"
    done
    ! zgrep -qi viewer "$1/man1/tessvane-expand.1.gz" || fail "tessvane-expand.1 speaks of a viewer"
    for page in "$1"/man1/tessvane.1.gz "$1"/man1/tessvane-expand.1.gz "$1"/man5/tessvane-scene.5.gz; do
        [ -z "$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)" ] \
            || fail "$page renders with warnings: $(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    done
    # The scene page is the guide: its sections and its examples' nodes
    for words in 'HOW RECURSION WORKS' 'RecursionSeparator' 'COMMON MISTAKES'; do
        MANWIDTH=80 man -l "$1/man5/tessvane-scene.5.gz" 2>/dev/null | grep -q "$words" \
            || fail "tessvane-scene.5 lacks '$words'"
    done
}

# Every relative link and picture of every installed Markdown document names
# an installed file.
check_document_links() { # DOC_DIR
    local broken
    broken=$(python3 - "$1" <<'EOF'
import pathlib, re, sys
root = pathlib.Path(sys.argv[1])
for document in sorted(root.rglob("*.md")):
    text = re.sub(r"```.*?```", "", document.read_text(), flags=re.S)  # code is not linked
    text = re.sub(r"`[^`\n]*`", "", text)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        path = target.split("#")[0]
        if not path or re.match(r"[a-z]+:", path):
            continue
        if not (document.parent / path).exists():
            print(f"{document.relative_to(root)} -> {target}")
EOF
    )
    [ -z "$broken" ] || fail "links to files not installed: $broken"
    [ -f "$1/docs/gallery/menger.png" ] || fail "the README's pictures are not installed"
}

# .iv files open in the viewer: a valid desktop entry, its icon, and a MIME
# type the shared database reads (the name and the header line).
check_desktop() { # SHARE_DIR
    local entry=$1/applications/tessvane.desktop
    desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
    grep -qx 'Exec=tessvane %f' "$entry" || fail "$entry does not open a file in tessvane"
    grep -qx 'MimeType=model/x-inventor;' "$entry" || fail "$entry names no Inventor type"
    [ "$(/usr/bin/identify -format '%m %wx%h' "$1/icons/hicolor/128x128/apps/tessvane.png")" \
        = "PNG 128x128" ] || fail "no 128x128 icon"
    mkdir -p "$scratch/mime/packages"
    cp "$1/mime/packages/tessvane.xml" "$scratch/mime/packages/"
    update-mime-database "$scratch/mime" 2>/dev/null
    grep -q '^50:model/x-inventor:\*\.iv$' "$scratch/mime/globs2" || fail "no *.iv in the MIME globs"
    grep -qa '#Inventor V' "$scratch/mime/magic" || fail "no Inventor header in the MIME magic"
}

# The completion parses, and completes what the option tables hold: long
# names, a choice's words, .iv files for the scene, any file for OUT.
check_completion() { # COMPLETIONS_DIR
    local cases=$scratch/completion-cases
    for program in tessvane tessvane-expand; do
        bash -n "$1/$program" || fail "the completion of $program does not parse"
    done
    mkdir -p "$scratch/files/folder"
    touch "$scratch/files/scene.iv" "$scratch/files/notes.txt"
    # program | words so far (the last being completed) | completions
    cat >"$cases" <<'EOF'
tessvane|--anti|--antialias
tessvane|-a|-aa -ao -az
tessvane|--ambient|--ambient-occlusion
tessvane|--check|--check
tessvane|-f s|scene.iv
tessvane||folder scene.iv
tessvane|-c|-c -cam
tessvane|-w 6|
tessvane|-os n|notes.txt
tessvane-expand|--ins|--instances
tessvane-expand|--up |y z
tessvane-expand|-ms 5 |folder scene.iv
tessvane-expand|scene.iv n|notes.txt
EOF
    while IFS='|' read -r program typed expected; do
        got=$(cd "$scratch/files" && bash -c '
            source "$1"
            read -r -a COMP_WORDS <<<"$2 $3"
            [[ $3 == "" || $3 == *" " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            "_${2//-/_}"
            printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' _ "$1/$program" "$program" "$typed")
        [ "$got" = "$expected" ] || fail "$program $typed<TAB> completes to '$got', not '$expected'"
    done <"$cases"
}

echo "install into a scratch prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
run_programs "$scratch/prefix/bin" "$scratch/prefix/share/tessvane/examples"
check_document_links "$scratch/prefix/share/doc/tessvane"

echo "Debian package"
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null)
deb=$(ls "$scratch"/package/tessvane_"$version"_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for library in libinventor1 libpng16-16 libtiff6 libegl1; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done
# The mesh writers are the programs' own: only the tests read meshes with Assimp
[[ "$depends" != *libassimp* ]] || fail "Depends names Assimp: $depends"
# A short line, then paragraphs of lines indented by one blank
description=$(dpkg-deb -f "$deb" Description)
summary=$(sed -n 's/^set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$summary" ] && [ "$(head -1 <<<"$description")" = "$summary" ] \
    || fail "the package's short description is '$(head -1 <<<"$description")'"
! tail -n +2 <<<"$description" | grep -qvE '^ ([^ ;]|\.$)' \
    || fail "the long description is not formatted for the control file: $description"
dpkg-deb -x "$deb" "$scratch/root"
usr=$scratch/root/usr
run_programs "$usr/bin" "$usr/share/tessvane/examples"

echo "lintian"
lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>/dev/null \
    || fail "lintian: $(cat "$scratch/lintian")"

echo "copyright and changelog"
doc=$usr/share/doc/tessvane
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
    || fail "the copyright file is not machine-readable"
# Every shipped file that carries three.js's notice falls under a stanza that
# names three.js's authors (of the stanzas whose patterns match a file, the
# last counts), and no other file does (the copyright file aside).
three=$(python3 - "$scratch/root" "$doc/copyright" <<'END'
import fnmatch, pathlib, sys
root = pathlib.Path(sys.argv[1])
stanzas = [s for s in pathlib.Path(sys.argv[2]).read_text().split("\n\n") if s.startswith("Files:")]
def named(path):
    matching = [s for s in stanzas
                if any(fnmatch.fnmatchcase(path, p) for p in s.split("\n")[0].split()[1:])]
    return "three.js authors" in matching[-1]
for f in sorted(root.rglob("*")):
    if f.is_file() and f.name != "copyright":
        path, carries = str(f.relative_to(root)), b"three.js authors" in f.read_bytes()
        if carries != named(path):
            print(f"{path} {'carries three.js' if carries else 'holds no three.js'}", end="; ")
END
)
[ -z "$three" ] || fail "the copyright file is wrong about three.js: $three"
zcat "$doc/changelog.gz" >"$scratch/changelog"
[ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ] \
    || fail "packaging/changelog's latest entry is not $version"

echo "man pages, documents, desktop, completion"
check_man_pages "$usr/share/man"
check_document_links "$doc"
check_desktop "$usr/share"
check_completion "$usr/share/bash-completion/completions"

echo "BUILD_TESTING=OFF configures the programs alone"
cmake -S "$source" -B "$scratch/programs-only" -DBUILD_TESTING=OFF >/dev/null
targets=$(cmake --build "$scratch/programs-only" --target help)
for target in tessvane tessvane-expand; do
    grep -qx "\.\.\. $target" <<<"$targets" || fail "no target $target"
done
! grep -qE '^\.\.\. (runtime_tests|option_tests|bench_recursion)$' <<<"$targets" \
    || fail "tests or benchmarks configured with BUILD_TESTING=OFF"
echo "1 passed, 0 failed"
