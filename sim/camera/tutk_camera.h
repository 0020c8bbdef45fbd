// The older camera: the same program, reached through the TUTK SDK directly instead of
// the session library. main() hands over to it when the command line holds --tutk.
#pragma once

namespace kvocam {

int runTutkCamera(int argc, char** argv);

} // namespace kvocam
