#!/bin/sh
# A throw-away OpenSSH server on 127.0.0.1 for the deploy tests: start_sshd.sh DIR PORT.
# DIR gets the host key (kept when it exists, so a restart shows the same key), a client key
# pair "client_key" that the server trusts, the stub commands under DIR/stubs (first on the
# session's PATH) and the session's HOME, DIR/panel_home. Its SFTP server creates files under
# umask 002, as on a panel whose users share a group. The sessions have no display, so Qt
# programs they start draw off-screen. Stop it with kill $(cat DIR/sshd.pid).
set -eu
DIR=$1
PORT=$2
mkdir -p "$DIR/stubs" "$DIR/panel_home" /run/sshd
[ -f "$DIR/host_ed25519_key" ] || ssh-keygen -q -t ed25519 -N '' -C '' -f "$DIR/host_ed25519_key"
[ -f "$DIR/client_key" ] || ssh-keygen -q -t ed25519 -N '' -C '' -f "$DIR/client_key"
cp "$DIR/client_key.pub" "$DIR/authorized_keys"
chmod 600 "$DIR/authorized_keys" "$DIR/client_key"

# The stubs log their argument vectors, one call per line, and end with the status that
# DIR/status/NAME holds (0 when there is none).
for name in apt-get sysctl raspi-config tailscale curl pkill; do
  cat > "$DIR/stubs/$name" <<STUB
#!/bin/sh
printf '%s' "$name" >> "$DIR/calls.log"
for a in "\$@"; do printf ' %s' "\$a" >> "$DIR/calls.log"; done
echo >> "$DIR/calls.log"
if [ "$name" = tailscale ] && [ "\${1:-}" = up ]; then
  for a in "\$@"; do
    case "\$a" in --auth-key=file:*)
      f=\${a#--auth-key=file:}
      if [ "\$(cat "\$f")" = "\$(cat "$DIR/expected_authkey" 2>/dev/null)" ] && [ "\$(stat -c %a "\$f")" = 600 ]; then
        echo "tailscale key file ok" >> "$DIR/calls.log"
      fi;;
    esac
  done
fi
if [ "$name" = tailscale ] && [ "\${1:-}" = ip ] && [ -f "$DIR/tailscale_ip" ]; then cat "$DIR/tailscale_ip"; fi
[ -f "$DIR/output/$name" ] && cat "$DIR/output/$name"
exit \$(cat "$DIR/status/$name" 2>/dev/null || echo 0)
STUB
done

# sudo: "-n" passes only when DIR/sudo_nopasswd exists; "-S" reads one line and compares it
# with DIR/sudo_password; "-v" only checks. Then the command runs (under the same stubs).
cat > "$DIR/stubs/sudo" <<STUB
#!/bin/sh
printf '%s' sudo >> "$DIR/calls.log"
for a in "\$@"; do printf ' %s' "\$a" >> "$DIR/calls.log"; done
echo >> "$DIR/calls.log"
nopasswd=0; [ -f "$DIR/sudo_nopasswd" ] && nopasswd=1
stdin=0; validate=0
while [ \$# -gt 0 ]; do
  case "\$1" in
    -n) [ \$nopasswd = 1 ] || { echo "sudo: a password is required" >&2; exit 1; }; shift;;
    -S) stdin=1; shift;;
    -v) validate=1; shift;;
    *) break;;
  esac
done
if [ \$stdin = 1 ]; then
  IFS= read -r pw || pw=
  if [ "\$pw" != "\$(cat "$DIR/sudo_password" 2>/dev/null)" ]; then
    echo "Sorry, try again." >&2
    exit 1
  fi
elif [ \$nopasswd = 0 ]; then
  echo "sudo: a terminal is required to read the password" >&2
  exit 1
fi
[ \$validate = 1 ] && exit 0
exec "\$@"
STUB
chmod 755 "$DIR"/stubs/*

cat > "$DIR/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $PORT
HostKey "$DIR/host_ed25519_key"
AuthorizedKeysFile "$DIR/authorized_keys"
PidFile "$DIR/sshd.pid"
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
Subsystem sftp internal-sftp -u 002
SetEnv "PATH=$DIR/stubs:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin" "HOME=$DIR/panel_home" "QT_QPA_PLATFORM=offscreen"
CONF
rm -f "$DIR/sshd.pid"
/usr/sbin/sshd -t -f "$DIR/sshd_config"
/usr/sbin/sshd -f "$DIR/sshd_config" -E "$DIR/sshd.log"
# sshd writes its pid file once it listens.
i=0
while [ ! -s "$DIR/sshd.pid" ] && [ $i -lt 200 ]; do sleep 0.02; i=$((i+1)); done
[ -s "$DIR/sshd.pid" ] && echo "ready $(cat "$DIR/sshd.pid")"
