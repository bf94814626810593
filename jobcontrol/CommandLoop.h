#pragma once
// The worker's side of the status-word dialogue.

namespace ovra {

class BandConverter;
class JobAreaView;

// Polls the status word of `area` and carries out the four requests, for as
// long as the parent watch runs. Returns at once when there is no watch.
void runCommandLoop(const JobAreaView& area, BandConverter& converter);

}  // namespace ovra
