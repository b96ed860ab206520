# shellcheck shell=bash
# What a test peer keeps of the CTest run that started it, sourced by the peer scripts.
#
#   run_state PATH          the run's own file for the state file PATH: PATH with the run's name (QUILLPOST_TEST_RUN,
#                           which every test of a CTest run has) before its extension, "dovecot-peer.env" becoming
#                           "dovecot-peer.<run>.env"; PATH itself outside CTest and when it carries the name already
#   list_peer_folder DIR    lists DIR, a folder the peer made, for the suite's last step (BUILD/test-peer-folders,
#                           each line "DIR<tab>RUN")
#
# Two runs on one build at once thus start, read and stop peers of their own from the same configured paths. The
# test programs and the window tests name the files the same way (quillpost/testing/peer_state.hpp, the window
# tests' peers.mjs).
run_state() {
  local path=$1 run=${QUILLPOST_TEST_RUN:-}
  if [[ -z $run ]]; then
    printf '%s\n' "$path"
    return
  fi
  local folder="" name=$path
  if [[ $path == */* ]]; then
    folder=${path%/*}/
    name=${path##*/}
  fi
  local stem=$name extension=""
  if [[ $name == ?*.* ]]; then
    stem=${name%.*}
    extension=.${name##*.}
  fi
  if [[ $stem == *".$run" ]]; then
    printf '%s\n' "$path"
  else
    printf '%s\n' "$folder$stem.$run$extension"
  fi
}

list_peer_folder() {
  [[ -n ${QUILLPOST_TEST_SUITE:-} ]] || return 0
  printf '%s\t%s\n' "$1" "${QUILLPOST_TEST_RUN:-}" >>"$QUILLPOST_TEST_SUITE/test-peer-folders"
}
