// Composes the program: the GTK backend handed to the app's start-up.

#include "app/run.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/process_hardening.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Before GTK, any thread or any secret.
  kelvo::shell::gtk::harden_window_process();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelvo::app::run({std::move(args), kelvo::process_env(), kelvo::app::standard_error()},
                         kelvo::shell::gtk::make_gtk_shell);
}
