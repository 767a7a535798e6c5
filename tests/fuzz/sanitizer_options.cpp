// The sanitizers' settings of every fuzz target, built in so that a target
// run by hand behaves as under scripts/fuzz.sh. Each exception names the
// one place outside the shell's code that it excuses.

extern "C" const char* __lsan_default_suppressions() {
  // libsndfile 1.2.0 keeps the Vorbis info of an Ogg stream whose headers it
  // refuses halfway; sf_open_virtual fails, so there is nothing to close.
  return "leak:vorbis_info_init\n";
}

extern "C" const char* __ubsan_default_options() {
  // Only the checks the build made recoverable can be suppressed; every other
  // report still stops the run.
  return "halt_on_error=1:print_stacktrace=1:suppressions=" MEROLIN_FUZZ_DIR "/ubsan.supp";
}
