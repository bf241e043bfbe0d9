#!/bin/sh
# Starts the Velquor Runtime of this folder whenever the panel's desktop session starts.
set -e
# A control character (a newline, a tab) in the folder's path cannot be carried to the runtime
# by every desktop session: refused, rather than an entry that never starts.
refuse_control_characters() {
    case "$1" in
    *[[:cntrl:]]*)
        echo "install_autostart.sh: the folder's path holds a control character (a newline or a tab);" \
            "no autostart entry was written. Deploy to a folder whose name has none." >&2
        exit 1
        ;;
    esac
}
refuse_control_characters "$0"
# The "." keeps a newline that ends the folder's name from being dropped with pwd's own.
here=$(cd "$(dirname "$0")" && pwd && echo .)
here=${here%.}
here=${here%?}
refuse_control_characters "$here"
config="${XDG_CONFIG_HOME:-$HOME/.config}"
autostart="$config/autostart"
# Desktop sessions differ in how they read an Exec line's quotes, escapes and % codes, so the
# entry names a starter script at a path that needs none; the starter holds this folder quoted
# for the shell.
starter_dir="$config/velquor-runtime"
starter="$starter_dir/autostart.sh"
case "$starter" in
/*) ;;
*)
    echo "install_autostart.sh: the configuration folder '$config' is not an absolute path;" \
        "no autostart entry was written." >&2
    exit 1
    ;;
esac
# Spaces and letters of any script are named in double quotes, which every launcher reads alike;
# what needs an escape inside them (launchers escape differently) is refused.
case "$starter" in
*[%\\\"\`\$]* | *[[:cntrl:]]*)
    echo "install_autostart.sh: the configuration folder '$config' holds characters a desktop" \
        "entry cannot name plainly; no autostart entry was written." >&2
    exit 1
    ;;
esac
# Writes standard input to "$1" whole, through "$1.tmp" renamed into place: a write that fails
# (a full disk) leaves neither file behind, and says why.
write_whole() {
    if ! failed=$(LC_ALL=C cat 2>&1 >"$1.tmp") || ! failed=$(LC_ALL=C chmod "$2" "$1.tmp" 2>&1) || ! failed=$(LC_ALL=C mv -f "$1.tmp" "$1" 2>&1); then
        rm -f "$1.tmp"
        say_failed "$1" "$failed"
    fi
}
say_failed() {
    case "$2" in
    *"No space left"* | *"Disk quota exceeded"*)
        echo "install_autostart.sh: the disk is full: $1 could not be written; no autostart entry was written." >&2
        ;;
    *)
        echo "install_autostart.sh: $1 could not be written ($2); no autostart entry was written." >&2
        ;;
    esac
    exit 1
}
for folder in "$autostart" "$starter_dir"; do
    failed=$(LC_ALL=C mkdir -p "$folder" 2>&1) || say_failed "$folder" "$failed"
done
quoted=$(printf '%s' "$here/run_runtime.sh" | sed -e "s/'/'\\\\''/g")
write_whole "$starter" 755 <<STARTER
#!/bin/sh
# Written by install_autostart.sh: starts the Velquor Runtime of its folder.
exec /bin/sh '$quoted' "\$@"
STARTER
write_whole "$autostart/velquor-runtime.desktop" 644 <<ENTRY
[Desktop Entry]
Type=Application
Name=Velquor Runtime
Exec=/bin/sh "$starter"
X-GNOME-Autostart-enabled=true
ENTRY
echo "Autostart entry written: $autostart/velquor-runtime.desktop"
