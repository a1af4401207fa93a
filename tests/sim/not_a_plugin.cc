// Test fixture: a shared library that loads but exports no RegisterPlugin.
extern "C" int dbwsim_not_a_plugin() {
  return 42;
}
