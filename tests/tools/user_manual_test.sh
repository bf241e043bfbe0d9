#!/usr/bin/env bash
# user_manual_test.sh <part> <source tree> <studio> <manual_pdf> [vornel]: the manual build makes a
# PDF with every picture its source names (the studio's two windows of the demo project, the dialog
# of each task opened from the menus, Vornel's pages, the brief page) and every chapter (part
# "full"); without xdotool it says so and keeps the two windows' pictures; without Xvfb, or without
# the studio, it says so and still makes the PDF, without the studio's pictures; a PDF that cannot
# be written is reported and the build goes on (part "fallbacks"). The two parts are two tests, so
# that neither holds the suite for the length of both.
set -euo pipefail
part="$1" src="$2" studio="$3" pdf_tool="$4" vornel="${5:-}"
case "$part" in full | fallbacks) ;; *) echo "unknown part: $part (full or fallbacks)"; exit 2 ;; esac
build="$src/tools/manual/build_manual"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fails=0
check() { if eval "$2"; then echo "ok - $1"; else echo "FAILED - $1"; fails=$((fails + 1)); fi; }
pictures() { pdfimages -list "$1" | tail -n +3 | wc -l; }
# The PDF's text on one line, with the ligatures the text layout sets spelled out.
text_of() { pdftotext "$1" - | sed 's/\xef\xac\x81/fi/g; s/\xef\xac\x82/fl/g' | tr -s '\n ' '  '; }

if [[ $part == full ]]; then
out="$("$build" "$studio" "$pdf_tool" "$src" "$tmp/full.pdf" "$vornel" 2>&1)"
check "the manual is written" '[[ -s "$tmp/full.pdf" ]]'
named="$(grep -c '^ *!\[' "$src/tools/manual/Velquor_User_Manual.md")"
check "it holds every picture its source names ($named)" '[[ "$(pictures "$tmp/full.pdf")" == "$named" ]] || { echo "$out"; false; }'
check "the studio's windows are whole windows, the dialogs no slivers" \
  'pdfimages -list "$tmp/full.pdf" | tail -n +3 | awk "{ if (\$4 < 400 || \$5 < 100) exit 1 }" &&
   [[ "$(pdfimages -list "$tmp/full.pdf" | tail -n +3 | awk "\$4 >= 1400" | wc -l)" -ge 3 ]]'
text_of "$tmp/full.pdf" >"$tmp/full.txt"
for chapter in "The studio window" "Task 1: Build a screen" "Task 2: Connect a device and map its tags" \
  "Task 3: Write Structured Text and bind it to tags" "Task 4: Define and acknowledge alarms" \
  "Task 5: Log data and view it" "Task 6: Recipes" "Task 7: Users and login" "Task 8: Run mode and the runtime" \
  "Task 9: Deploy to a panel" "Task 10: Machine briefs and the Project Brief Builder" \
  "Task 11: The AI assistants and the AI Project Builder" "Task 12: Print a label when a PLC bit rises" "The File menu" "The Edit and View menus" \
  "The Project menu" "The Tools menu" "The Help menu" "Widget reference" "Brief reference" "Troubleshooting" \
  "Where files go"; do
  check "the chapter '$chapter' is there" 'grep -q "$chapter" "$tmp/full.txt"'
done
# The dialogs the tasks use: the task chapter that names a dialog (in bold, a menu path or its own
# title) shows its picture, and
# the studio takes that picture (the build's list of dialogs has it).
manual="$src/tools/manual/Velquor_User_Manual.md"
task_dialogs=(
  "Select HMI Model|select_hmi_model.png" "Screen Settings|screen_settings.png"
  "Property Editor|property_editor.png" "Data Exchange|data_exchange.png" "Cross Reference|cross_reference.png"
  "Connection Settings|connection_settings.png" "Logic Editor|logic_editor.png"
  "Tag bindings|routine_editor.png" "Sequence Designer|sequence_designer.png"
  "Alarms|edit_alarms.png" "Auto Alarms|auto_alarms.png" "Display|alarm_list.png"
  "Data Logging|data_logging.png" "Enable Data Logging|data_log_config.png" "Recipes|recipes.png"
  "Groups|user_management.png" "Set Password|user_management_users.png" "IO Diag|io_diagnosis.png"
  "Build Runtime|build_runtime.png" "Deploy to Device|deploy_to_device.png"
  "New Project from Brief|new_from_brief.png" "AI Assistant|ai_assistant.png"
  "Printer|vornel_printer.png" "Print on trigger|vornel_plc.png"
)
# task_chapter_of <picture>: the title of the task chapter whose text names the picture.
task_chapter_of() {
  awk -v p="($1)" '/^# [0-9]+\. / { title = $0 } index($0, p) && title ~ /^# [0-9]+\. Task / { print title; exit }' "$manual"
}
# chapter_text <title>: that chapter's text on one line.
chapter_text() { awk -v t="$1" '/^# / { on = ($0 == t) } on' "$manual" | tr -s '\n ' '  '; }
for row in "${task_dialogs[@]}"; do
  IFS='|' read -r dialog picture <<<"$row"
  chapter="$(task_chapter_of "$picture")"
  check "the picture $picture is in a task chapter" '[[ -n "$chapter" ]]'
  check "that chapter names $dialog in bold" '[[ -n "$chapter" ]] && grep -qE "\*\*[^*]*$dialog" <<<"$(chapter_text "$chapter")"'
  check "the studio takes $picture" 'grep -q "\"$picture|" "$build"'
done
# Every picture the studio takes is one the manual shows.
for picture in $(grep -o '"[a-z_]*\.png|' "$build" | tr -d '"|'); do
  check "the manual shows $picture" 'grep -qF "($picture)" "$manual"'
done
check "each chapter starts a page" '[[ "$(pdfinfo "$tmp/full.pdf" | awk "/^Pages:/ {print \$2}")" -ge 23 ]]'
fi

if [[ $part == fallbacks ]]; then
# A PATH without xdotool: the dialogs cannot be opened, the windows are still taken.
mkdir "$tmp/bin-noxdo"
for f in /usr/bin/*; do
  case "$(basename "$f")" in xdotool) ;; *) ln -s "$f" "$tmp/bin-noxdo/" ;; esac
done
out="$(PATH="$tmp/bin-noxdo" "$build" "$studio" "$pdf_tool" "$src" "$tmp/noxdo.pdf" 2>&1)"
check "without xdotool the build says so" 'grep -q "xdotool is not installed (run scripts/setup)" <<<"$out"'
check "and keeps the two windows and the brief page" '[[ -s "$tmp/noxdo.pdf" && "$(pictures "$tmp/noxdo.pdf")" == 3 ]]'

# A PATH without Xvfb: every program of /usr/bin but xvfb-run and Xvfb.
mkdir "$tmp/bin"
for f in /usr/bin/*; do
  case "$(basename "$f")" in xvfb-run | Xvfb) ;; *) ln -s "$f" "$tmp/bin/" ;; esac
done
out="$(PATH="$tmp/bin" "$build" "$studio" "$pdf_tool" "$src" "$tmp/bare.pdf" 2>&1)"
check "without Xvfb the build says so" 'grep -q "Xvfb is not installed (run scripts/setup)" <<<"$out"'
check "and still makes the manual, without the studio's pictures" '[[ -s "$tmp/bare.pdf" && "$(pictures "$tmp/bare.pdf")" == 1 ]]'
check "a left-out picture is named in the text" 'text_of "$tmp/bare.pdf" | grep -q "Picture: The demo project in Edit mode"'

out="$("$build" "$tmp/no-studio" "$pdf_tool" "$src" "$tmp/nostudio.pdf" 2>&1)"
check "without the studio the build says so" 'grep -q "is not built: the manual is made without pictures" <<<"$out"'

status=0
out="$("$build" "$tmp/no-studio" "$pdf_tool" "$src" "$tmp/missing-folder/manual.pdf" 2>&1)" || status=$?
check "an unwritable manual is reported, and the build goes on" '[[ $status == 0 ]] && grep -q "the PDF could not be made" <<<"$out"'
fi

[[ $fails == 0 ]] && echo "user manual ($part): all checks passed"
exit "$fails"
