#!/usr/bin/env bash
# Converts the template source as the build does and reads it back through
# the office: rows 1 to 3 hold the title and the captions, nothing below.
# Checks the committed copy the same way. Skipped (77) without an office.
set -euo pipefail
examples="$1"
command -v soffice >/dev/null || exit 77

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-template-check-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/made" "$work/csv-made" "$work/csv-committed" "$work/profile"

"$examples/convert-template.sh" "$examples/vorlage.fods" "$work/made"
[ -s "$work/made/vorlage.xls" ] || { echo "no vorlage.xls made"; exit 1; }

to_csv() {
    timeout -k 10 120 soffice --headless --invisible --nologo --norestore --nolockcheck --nocrashreport \
        "-env:UserInstallation=file://$work/profile" \
        --convert-to csv:"Text - txt - csv (StarCalc)":44,34,76 --outdir "$2" "$1" >/dev/null 2>&1
}

expected='Quorvel – Messdaten,,,
"Datenlog des Bricks, ab Zeile 4",,,
Datennummer,Quellenart,Quellennr.,Wert'
status=0
for pair in "made:$work/made/vorlage.xls" "committed:$examples/vorlage.xls"; do
    name="${pair%%:*}"
    file="${pair#*:}"
    to_csv "$file" "$work/csv-$name"
    got="$(cat "$work/csv-$name/vorlage.csv")"
    if [ "$got" != "$expected" ]; then
        echo "$name template reads back as:"
        echo "$got"
        status=1
    fi
done
exit $status
