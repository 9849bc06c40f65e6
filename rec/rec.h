#pragma once
// Runs the V60 of the attached machine in the cycle slices the board hands
// out. Until native code is built for the program, every slice runs on the
// interpreter exactly as the board's own slice would.
class model1;

namespace rec {

void attach(model1& machine);
void detach();
// Adds `cycles` to the budget and runs the V60 until it is spent.
void run(int cycles);

} // namespace rec
