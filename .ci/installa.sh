# Sourced by .ci/run and the steps in .ci/passi/: installs with apt-get the Debian packages
# among its arguments that this machine lacks, and nothing when it has them all.
installa_mancanti() {
  local mancanti=() pacchetto
  for pacchetto in "$@"; do
    dpkg -s "$pacchetto" >/dev/null 2>&1 || mancanti+=("$pacchetto")
  done
  ((${#mancanti[@]})) || return 0
  echo "installing: ${mancanti[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${mancanti[@]}" >/dev/null
}
