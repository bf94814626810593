#pragma once
// The worker's side of the status-word dialogue.

namespace ovra {

class BandConverter;

// Polls the status word and carries out the four requests, for as long as the
// parent watch runs. Returns at once when there is no watch.
void runCommandLoop(BandConverter& converter);

}  // namespace ovra
