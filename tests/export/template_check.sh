#!/usr/bin/env bash
# Converts the template source as the build does and reads it back through
# the office: rows 1 to 3 hold what the class fills in and the captions,
# nothing below; the chart of "Wert" over "Datennummer" and the rows
# repeated on every printed page came through. Checks the committed copy the
# same way. Skipped (77) without an office.
set -euo pipefail
examples="$1"
command -v soffice >/dev/null || exit 77

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-template-check-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir "$work/made" "$work/csv-made" "$work/csv-committed" "$work/fods-made" "$work/fods-committed" "$work/profile"

"$examples/convert-template.sh" "$examples/vorlage.fods" "$work/made"
[ -s "$work/made/vorlage.xls" ] || { echo "no vorlage.xls made"; exit 1; }

convert() {
    timeout -k 10 120 soffice --headless --invisible --nologo --norestore --nolockcheck --nocrashreport \
        "-env:UserInstallation=file://$work/profile" --convert-to "$1" --outdir "$3" "$2" >/dev/null 2>&1
}

expected='Versuch:,,,
Datum:,,Klasse:,
Datennummer,Quellenart,Quellennr.,Wert'
status=0
for pair in "made:$work/made/vorlage.xls" "committed:$examples/vorlage.xls"; do
    name="${pair%%:*}"
    file="${pair#*:}"
    convert csv:"Text - txt - csv (StarCalc)":44,34,76 "$file" "$work/csv-$name"
    got="$(cat "$work/csv-$name/vorlage.csv")"
    if [ "$got" != "$expected" ]; then
        echo "$name template reads back as:"
        echo "$got"
        status=1
    fi
    # The workbook as flat XML: its chart (a scatter chart over the columns
    # A and D from row 4 on, the axes titled) and rows 1 to 3 as the print
    # titles.
    convert fods "$file" "$work/fods-$name"
    flat="$work/fods-$name/vorlage.fods"
    for wanted in 'chart:class="chart:scatter"' '<text:p>Datennummer</text:p>' '<text:p>Wert</text:p>' \
        'cell-range-address="Tabelle1.A4:Tabelle1.A32769"' 'cell-range-address="Tabelle1.D4:Tabelle1.D32769"' \
        'table:name="Excel_BuiltIn_Print_Titles" table:base-cell-address="$Tabelle1.$A$1" table:cell-range-address="$Tabelle1.$1:.$3"'; do
        if ! grep -qF "$wanted" "$flat"; then
            echo "$name template lacks $wanted"
            status=1
        fi
    done
done
exit $status
