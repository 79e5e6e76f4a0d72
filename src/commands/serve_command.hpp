// `crtbeam serve`: the design page and its JSON API, served from this program through the HTTP
// module (loaded only by this command) until SIGINT, SIGTERM or SIGHUP.
#pragma once

namespace crtbeam::commands {

// argv[0] is "serve". Returns the exit status.
int serveCommand(int argc, char** argv);

}  // namespace crtbeam::commands
