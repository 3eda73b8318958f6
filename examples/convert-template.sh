#!/usr/bin/env bash
# Makes vorlage.xls from vorlage.fods with the office's own converter:
#   convert-template.sh <vorlage.fods> <output folder> [fallback vorlage.xls]
# Uses a private, throw-away office profile, so it neither needs nor touches
# the user's own LibreOffice. When the office is missing or fails, the
# fallback (the committed vorlage.xls) is copied instead, so a build never
# depends on the office being there.
set -u
src="$1"
out="$2"
fallback="${3:-}"
mkdir -p "$out"

fallback_copy() {
    if [ -n "$fallback" ] && [ -f "$fallback" ]; then
        cp -f "$fallback" "$out/vorlage.xls"
        echo "convert-template: $1; copied $fallback" >&2
        exit 0
    fi
    echo "convert-template: $1; no template made" >&2
    exit 0
}

office="$(command -v soffice || command -v libreoffice || true)"
[ -n "$office" ] || fallback_copy "no office found"

profile="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-template-XXXXXX")"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-template-out-XXXXXX")"
trap 'rm -rf "$profile" "$work"' EXIT

# Bounded: a first start with a new profile restarts itself once.
timeout -k 10 120 "$office" --headless --invisible --nologo --nodefault --norestore --nolockcheck \
    --nocrashreport "-env:UserInstallation=file://$profile" \
    --convert-to xls:"MS Excel 97" --outdir "$work" "$src" >/dev/null 2>&1
if [ -s "$work/vorlage.xls" ]; then
    mv -f "$work/vorlage.xls" "$out/vorlage.xls"
else
    fallback_copy "conversion failed"
fi
