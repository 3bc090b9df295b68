#include "host/host.h"

namespace host {

void Host::run_sequence() {
  console.print_string("Loading and uncompressing demo...");
  demo_file.open_demo_file();
  error_exit("ERROR: This build cannot inflate the demo stream yet.");
}

}  // namespace host
