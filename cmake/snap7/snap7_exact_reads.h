#pragma once
// A second addition to the snap7 client: the switch of the read-length mend (cmake/snap7.cmake),
// which takes a read reply only when it carries exactly the bytes asked for, inside the telegram
// that brought it. It is on, and the programs never turn it off. Off, a read copies what the
// reply claims, as snap7 without the mend does: so the tests can show what a caller's own checks
// make of such a library (a snap7 upgrade that lost the mend).
extern "C" {
void Cli_SetExactReads(int on);
int Cli_ExactReads(void);
}
