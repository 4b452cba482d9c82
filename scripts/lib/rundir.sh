# Sourced by scripts/lib/cloud.sh and scripts/lib/speech.sh: a private runtime folder (logs and
# runtime files) for one start of a local service.
#
# TMPDIR may be shared with other local users, who can create any name in it beforehand, links
# included. So the folder is made fresh by mktemp -d (a name nobody can foresee, mode 0700, so
# nothing in it can be planted), and refused unless it is a real folder of this user. The
# folders of this service's earlier starts are removed first, so each keeps only its last logs;
# a folder of that name that another user owns, or a link, is never entered or removed.

# Prints the new folder for `name` (e.g. tesvar-cloud-0), or fails with a message.
tesvar_private_run_dir() {
  local name="$1" parent="${TMPDIR:-/tmp}" earlier folder
  for earlier in "$parent/$name".*; do
    if [[ -d "$earlier" && ! -L "$earlier" && -O "$earlier" ]]; then rm -rf -- "$earlier"; fi
  done
  folder="$(mktemp -d "$parent/$name.XXXXXXXX")" || {
    echo "$name: could not make a private folder in $parent" >&2
    return 1
  }
  if [[ -L "$folder" || ! -d "$folder" || ! -O "$folder" || "$(stat -c %a "$folder")" != 700 ]]; then
    echo "$name: $folder is not a private folder of this user; refusing it" >&2
    return 1
  fi
  echo "$folder"
}
