#!/usr/bin/env bash
# The Android start-up end to end on a desktop Java VM: the headless player as
# Android with the app's companion classes played by stand-ins. The launch
# picture is hidden, the user agent is built from the Java device values, the
# push token reaches the page, the back key's dialog answers through its
# proxy, and a missing class fails the step that needs it.
#
# usage: android_jvm_startup.sh PLAYER DEVSERVICES ASSETS WORK CLASSES
set -euo pipefail
source "$(dirname "$0")/player_env.sh"
player_env "$@"
classes=$5

# start DATA [JAVA OPTIONS]: the stand-ins echo each call to stderr; the
# options set what they answer, MEROLIN_STANDIN_PUSH_TOKEN the push token.
start() {
  local data=$1
  shift
  coproc PLAYER {
    JAVA_TOOL_OPTIONS="-Dmerolin.standin.echo=true $*" exec "$player" --headless \
      --platform Android --jvm-classpath "$classes" --data-dir "$data" --log-level debug \
      --assets-dir "$work/assets" --settings "$work/settings.json" 2>>"$work/player.log" 7>&-
  }
  pid=$PLAYER_PID
}

send() { echo "$1" >&"${PLAYER[1]}"; }

# Lines arrive in the order the page's loads and the Java threads' posts
# take: waits up to 20 s for one matching PATTERN, skipping the others.
expect_somewhere() {
  local pattern=$1 line
  while IFS= read -r -t 20 line <&"${PLAYER[0]}"; do
    [[ "$line" == $pattern ]] && return
  done
  fail "no line matching: $pattern"
}

logged() { grep -qF -- "$1" "$work/player.log" || fail "not in the log: $1"; }

MEROLIN_STANDIN_PUSH_TOKEN=$kPushToken start "$work/android" \
  -Dmerolin.standin.channel=store-7 -Dmerolin.standin.popupAnswers=1,0
expect_somewhere ':load http://merolin.content/index.html'
expect_somewhere 'if(window.NativePushTokenUpdate)window.NativePushTokenUpdate("'"$kPushToken"'",5,1,true)'
logged 'the Android services run on the Java VM over'
logged 'standin: SplashScreen.onHideSplash()'
logged 'Android UserAgent: Mozilla/5.0 (Linux; Android 13; Tab 10'
logged 'width:2048 height:1536 xdpi 256 ydpi 256 deviceType: Tablet SizeInInches:10 aspectRatio:1.333333'
logged 'pad Vantel Tab 10 tab10 Android OS 13 / API-33 arm64-v8a battery:-1 merolin'
logged 'channel:store-7'
# The first page cannot go back: the dialog asks; "再用用" keeps the app, the
# confirm button ends it.
send ':back'
for _ in $(seq 200); do
  [[ $(grep -c 'standin: NativePopup.showConfirm2' "$work/player.log") -ge 1 ]] && break
  sleep 0.05
done
send '{"method":"NativeGetVersion","id":3}'
expect_somewhere 'window.NativeGetVersion3(*)'
send ':back'
status=0
wait "$pid" || status=$?
pid=""
[[ $status -eq 0 ]] || fail "exit status $status after the dialog's confirm button"
logged 'standin: NativePopup.showConfirm2(com.vantel.app.MainActivity,提示,亲，确认要离开这个 APP 了吗？,确认,再用用'
[[ $(grep -c 'standin: NativePopup.showConfirm2' "$work/player.log") -eq 2 ]] ||
  fail "the dialog did not show twice"

# Without the app's classes there is no launch picture to hide, and the
# device cannot be measured: the web view stays closed, with the reason.
mkdir -p "$work/no-classes"
classes=$work/no-classes
start "$work/bare"
for _ in $(seq 400); do
  grep -q 'java.lang.ClassNotFoundException' "$work/player.log" && break
  sleep 0.05
done
logged 'no splash class com.vantel.app.SplashScreen'
logged 'java.lang.ClassNotFoundException: android.os.Build'
exec {PLAYER[1]}>&-
rest=$(cat <&"${PLAYER[0]}")
status=0
wait "$pid" || status=$?
pid=""
[[ $status -eq 0 && $rest != *":load "* ]] ||
  fail "without the app's classes: status $status, output: $rest"

# What the command line cannot use is refused before anything starts.
status=0
"$player" --headless --jvm-classpath "$work/no-classes" 2>"$work/refused.txt" || status=$?
[[ $status -eq 2 ]] && grep -q -- '--jvm-classpath needs --platform Android' "$work/refused.txt" ||
  fail "--jvm-classpath without Android: status $status"
status=0
"$player" --platform Android --jvm-classpath "$work/nowhere" --data-dir "$work/refused" \
  2>"$work/refused.txt" || status=$?
[[ $status -eq 2 ]] && grep -q 'no class directory' "$work/refused.txt" ||
  fail "a missing class directory: status $status"

echo "android start-up on the Java VM: ok"
