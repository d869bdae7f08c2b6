#!/usr/bin/env bash
# Copies the README's screenshots from the last run of the interactive tests, cropped to the
# window: run `ctest --preset win32 -R e2e_interactive` first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
shots="$root/build/e2e-shots"
out="$root/docs/images"
mkdir -p "$out"
while read -r name shot; do
  [ -f "$shots/$shot" ] || { echo "readme-shots: $shot is missing: run the interactive tests first" >&2; exit 1; }
  # The desktop around the window is one colour: trimming it leaves the window.
  convert "$shots/$shot" -trim +repage -strip "$out/$name.png"
  echo "docs/images/$name.png"
done <<'LIST'
welcome test_welcome_yes_installs_under_a_progress_window-01-Welcome_to_GUI_Setup.png
licence test_licence_of_several_screens_opens_at_its_top_and_must_be_accepted-01-License_Agreement.png
password test_password_wrong_then_right-05-Password_Required_to_Decrypt_Files.png
folder test_folder_browser_opens_at_the_default_folder_and_takes_the_next_free_number-01-Choose_a_folder.png
progress test_welcome_yes_installs_under_a_progress_window-02-GUI_Setup.png
completed test_welcome_yes_installs_under_a_progress_window-03-Information.png
write-failure test_write_failure_retry_after_the_cause_is_removed-01-Error.png
error test_an_error_that_ends_the_run_is_shown_with_its_reason_then_setup_aborted-01-Error.png
welcome-200 dpi192-01-Welcome_to_GUI_Setup.png
LIST
