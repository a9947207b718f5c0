#!/usr/bin/env bash
# Makes the tessvane-scene(5) man page from the scene guide, at build time:
#   scene-page.sh GUIDE.md CHANGELOG VERSION OUT.5
# The guide's sections become the page's, after a NAME and a DESCRIPTION (the
# guide's opening paragraphs); its table of contents, pictures and links
# (which a terminal cannot follow) go, a link's text staying. go-md2man turns
# the result into roff; the page's date is that of the latest changelog entry,
# so the same sources make the same page.
set -euo pipefail
guide=$1 changelog=$2 version=$3 out=$4

date=$(dpkg-parsechangelog -l "$changelog" -S Date)
date=$(date -u -d "$date" +%Y-%m-%d)

markdown() {
    printf '%% TESSVANE-SCENE 5 "%s" "Tessvane %s" "File Formats"\n\n' "$date" "$version"
    printf '# NAME\n\ntessvane-scene - recursive Open Inventor scenes for tessvane and tessvane-expand\n\n'
    printf '# DESCRIPTION\n\n'
    # The guide's title goes (NAME says it), and so does its list of sections.
    # Second-level headings become the page's sections, in capitals; third-level
    # ones its subsections. Links to other documents name the page that says
    # the same; other links keep their text.
    sed -e '1{/^# /d}' \
        -e '/^[0-9][0-9]*\. \[[^]]*\](#[^)]*)$/d' \
        -e '/^!\[[^]]*\]([^)]*)$/d' \
        -e 's/^## \(.*\)/# \U\1/' \
        -e 's/\[cli\.md\](cli\.md)/tessvane(1)/g' \
        -e 's/\[\([^]]*\)\]([^)]*)/\1/g' \
        "$guide"
    printf '\n# SEE ALSO\n\ntessvane(1), tessvane-expand(1)\n\n'
    printf 'The guide this page is made from, with its pictures: docs/guide.md among the '
    printf 'documents installed in share/doc/tessvane (/usr/share/doc/tessvane from the '
    printf 'Debian package).\n'
}

# Two mendings of what go-md2man writes: a text line that starts with "." or
# "'" would be read as a request, so it is escaped; in a table every cell
# becomes a text block (go-md2man makes only long ones so), the last column
# takes the width that is left, and the text is not stretched to both edges,
# so that long cells wrap within the page instead of running past it.
mend() {
    awk '
        function escape(line) {
            if (line ~ /^[.\047]/ && line !~ /^\.(nh|TH|SH|SS|PP|RS|RE|IP|TP|nf|fi|br|sp|na|ad)( |$)/)
                return "\\&" line
            return line
        }
        # Cells of a row (or of what follows a text block on its line), each
        # made a text block; a last cell "T{" opens one that later lines fill
        function cells(text,    n, cell, i, row) {
            n = split(text, cell, "\t")
            row = ""
            for (i = 1; i <= n; i++) {
                if (i == 1 && cell[i] == "" && n > 1) continue
                row = row (i > 1 ? "\t" : "")
                if (i == n && cell[i] == "T{") { row = row "T{"; block = 1 }
                else row = row "T{\n" escape(cell[i]) "\nT}"
            }
            return row
        }
        /^\.TS/ { table = 1; format = 1; block = 0; print ".na"; print; next }
        /^\.TE/ { table = 0; print; print ".ad"; next }
        table && format && /;$/ { print; next }
        table && format {
            last = /\.[ ]*$/
            sub(/[ ]*\.?[ ]*$/, "")
            print $0 "x" (last ? " ." : "")
            format = !last
            next
        }
        table && block && /^T}/ { block = 0; rest = substr($0, 3); print "T}" (rest == "" ? "" : cells(rest)); next }
        table && block { print escape($0); next }
        table { print cells($0); next }
        { print escape($0) }
    '
}

markdown >"$out.md"
# The page holds tables: the first line asks man to run tbl.
{
    printf "'\\\\\" t\n"
    go-md2man -in "$out.md" | mend
} >"$out.tmp"
rm -f "$out.md"
mv "$out.tmp" "$out"
