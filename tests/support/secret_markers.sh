# shellcheck shell=bash
# The credential markers of secret_markers.h. Sourced: each becomes a shell
# variable of its C++ name (kTtsToken=MRK…). Run: prints the markers, one a
# line (the build writes that into <build>/tests/secret_markers.txt).
_secret_markers=$(sed -n 's/^inline constexpr char \(k[A-Za-z]*\)\[\] = "\(MRK[A-Za-z0-9]*\)";$/\1=\2/p' \
  "$(dirname "${BASH_SOURCE[0]}")/secret_markers.h")
if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  [[ -n $_secret_markers ]] || { echo "secret_markers.sh: no markers found" >&2; exit 1; }
  printf '%s\n' "$_secret_markers" | cut -d= -f2
else
  eval "$_secret_markers"
fi
unset _secret_markers
