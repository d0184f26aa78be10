// Composes the program: the GTK backend handed to the app's start-up.

#include "app/run.h"
#include "shell/gtk/gtk_backend.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return kelvo::app::run({std::move(args), kelvo::process_env(), kelvo::app::standard_error()},
                         kelvo::shell::gtk::make_gtk_shell);
}
