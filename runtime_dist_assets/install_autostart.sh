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
mkdir -p "$autostart" "$starter_dir"
quoted=$(printf '%s' "$here/run_runtime.sh" | sed -e "s/'/'\\\\''/g")
cat > "$starter.tmp" <<STARTER
#!/bin/sh
# Written by install_autostart.sh: starts the Velquor Runtime of its folder.
exec /bin/sh '$quoted' "\$@"
STARTER
chmod 755 "$starter.tmp"
mv -f "$starter.tmp" "$starter"
cat > "$autostart/velquor-runtime.desktop.tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Velquor Runtime
Exec=/bin/sh "$starter"
X-GNOME-Autostart-enabled=true
ENTRY
mv -f "$autostart/velquor-runtime.desktop.tmp" "$autostart/velquor-runtime.desktop"
echo "Autostart entry written: $autostart/velquor-runtime.desktop"
