#!/bin/sh
# Starts the Velquor Runtime of this folder whenever the panel's desktop session starts.
set -e
here=$(cd "$(dirname "$0")" && pwd)
autostart="${XDG_CONFIG_HOME:-$HOME/.config}/autostart"
mkdir -p "$autostart"
# Inside a desktop entry's quoted Exec argument ", ` and $ take a backslash; a backslash itself
# takes four, as the file's own string escapes apply first; a % is written %%, or the launcher
# reads a field code there. The program is sh: a launcher looks its program up before it reads the
# escapes, and would not find a folder whose name holds a %.
exec_path=$(printf '%s' "$here/run_runtime.sh" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\&/g' -e 's/%/%%/g')
cat > "$autostart/velquor-runtime.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Velquor Runtime
Exec=/bin/sh "$exec_path"
X-GNOME-Autostart-enabled=true
ENTRY
echo "Autostart entry written: $autostart/velquor-runtime.desktop"
