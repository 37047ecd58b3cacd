#!/usr/bin/env bash
# Completes command lines in an interactive bash with bash-completion loaded, in a tmux pane,
# by typing Tab as a person would, and checks the line or the list bash shows.
#   completion.sh COMPLETION_FILE   loads that file (the build's) after bash-completion
#   completion.sh                   relies on bash-completion finding the installed one
set -euo pipefail
. "$(dirname "$0")/../e2e/common.sh"

completion=${1:-}
[ -f /usr/share/bash-completion/bash_completion ] || fail "bash-completion is not installed"
work=$(mktemp -d)
socket=fliplay-completion-$$
cleanup() {
  tmux -L "$socket" kill-server 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Animations of every case, a picture, a look-alike and a folder, to complete among.
mkdir "$work/anims" "$work/anims/frames"
touch "$work/anims/INTRO.FLI" "$work/anims/ring.Flc" "$work/anims/shot.png" "$work/anims/notes.fli.txt"
{
  echo "PS1='$ '"
  echo ". /usr/share/bash-completion/bash_completion"
  [ -z "$completion" ] || echo ". '$completion'"
  echo "bind 'set show-all-if-ambiguous on'"
  echo "bind 'set bell-style none'"
  echo "cd '$work/anims'"
} > "$work/rc"
tmux -L "$socket" -f /dev/null new-session -d -x 200 -y 50 "bash --noprofile --rcfile '$work/rc' -i"
pane_has() { tmux -L "$socket" capture-pane -p | grep -qF -- "$1"; }
prompt_alone() { tmux -L "$socket" capture-pane -p | grep -qx '\$'; }
wait_for 10 prompt_alone || fail "no prompt: $(tmux -L "$socket" capture-pane -p)"

# Types TEXT, a Tab and a mark, and expects the line to read WANT then the mark (so a space
# that completion added shows); then clears the line and the screen.
expect_completion() {
  local text=$1 want="$2@"
  tmux -L "$socket" send-keys -l -- "$text"
  tmux -L "$socket" send-keys Tab
  tmux -L "$socket" send-keys -l @
  if ! wait_for 5 pane_has "$want"; then
    fail "'$text<Tab>' does not make '$want':
$(tmux -L "$socket" capture-pane -p)"
  fi
  tmux -L "$socket" send-keys C-u C-l
  wait_for 5 prompt_alone || fail "the line is not cleared: $(tmux -L "$socket" capture-pane -p)"
}

expect_completion "fliplay --disp" '$ fliplay --display='
expect_completion "fliplay --display=w" '$ fliplay --display=window '
expect_completion "fliplay --clock=v" '$ fliplay --clock=virtual '
expect_completion "fliplay --xms=o" '$ fliplay --xms=off '
expect_completion "fliplay --keys=f12:es" '$ fliplay --keys=f12:esc '
expect_completion "fliplay --keys=f1:esc,t900:+lsh" '$ fliplay --keys=f1:esc,t900:+lshift '
expect_completion "fliplay --keys=t5:ctrl-b" '$ fliplay --keys=t5:ctrl-break '
expect_completion "fliplay --record=fr" '$ fliplay --record=frames/'
expect_completion "fliplay --no-m" '$ fliplay --no-mode13h '
expect_completion "fliplay -S5 I" '$ fliplay -S5 INTRO.FLI '
expect_completion "fliplay r" '$ fliplay ring.Flc '
expect_completion "fliinfo --j" '$ fliinfo --json '
expect_completion "flimake out.fli s" '$ flimake out.fli shot.png '
expect_completion "flimake --fit=sc" '$ flimake --fit=scale '
expect_completion "flimake --from=r" '$ flimake --from=ring.Flc '

# The list of files shows the animations, whatever the case of their extension, and the folder,
# not the picture or the look-alike.
tmux -L "$socket" send-keys -l -- "fliplay --display=none "
tmux -L "$socket" send-keys Tab
wait_for 5 pane_has "ring.Flc" || fail "no list of animations: $(tmux -L "$socket" capture-pane -p)"
listing=$(tmux -L "$socket" capture-pane -p)
for name in INTRO.FLI ring.Flc frames/; do
  grep -qF "$name" <<< "$listing" || fail "the list lacks $name: $listing"
done
for name in shot.png notes.fli.txt; do
  ! grep -qF "$name" <<< "$listing" || fail "the list offers $name: $listing"
done
echo "PASS: completion"
