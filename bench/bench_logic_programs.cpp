// Fault-free programs as users write them, each a scan of its loops, interpreted and as machine
// code, beside the same work in C++ (native) and in python3: REAL math (SQRT, LN, EXPT, ABS; once
// of the loop's own values), loops over two real arrays (one with a running sum), CASE state
// machines (two filling and draining a REAL level, one of them in two long loops; a sequencer
// stepping every pass), bits, a status word decoded with BOOL operators and comparisons, its bits
// as BOOL variables counted in IFs, a rising edge of a word's bits counted, string building, a
// message line made of a name and a number, timers and counters (two; rising and falling edges
// and a counter; four whose outputs an OR joins; three called with MOD conditions), a PID over an
// array of structures, sixteen PID loops over REAL arrays, a BOOL interlock matrix, and a PID
// function block of the user's own, four instances called with named inputs.
// Prints min and median ns per pass of 5 rounds of scans.
// Targets: each row at most 1.0x the same row of the build of 51d0399b (bench/compare_builds
// builds it beside this tree and runs both), string building faster than python3 in both tiers.
// Run by hand: build/bench/bench_logic_programs [--interpreted | --machine-code] [name ...] (names of
// programs, all by default; both tiers unless one is named)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "logic/st/logic_engine.h"
#include "support/python_peer.h"
#include "support/temp_dir.h"

namespace {

using namespace velquor;
using namespace velquor::logic;

// Turns the time of a scan into ns per pass, for the native, engine and python figures alike. The
// ST and python sources spell their loop counts as literals (10000, 10 x 1000, 2 x 5000, 625 x 16,
// 2500 x 4), so a new value here means new counts there too, or the figures are divided by the
// wrong number. The native loops also divide it by 1000, 100, 16, 10, 4 and 2, and 10000 leaves no
// remainder for these.
constexpr int PASSES = 10000;  // a scan
// Shared by the native, engine and python timings. An odd number gives the engine's sorted rounds
// one middle element, so its median is a measured round and not a mean of two.
constexpr int ROUNDS = 5;

// One row of the benchmark: the same work told in ST, python and C++. Nothing checks that the
// three agree, so a change to one has to be carried into the others by hand, or the columns
// compare different work.
struct Program {
    const char* name;
    const char* st;      // the routine's source; its loop makes PASSES passes
    const char* python;  // the body of scan(self) over self's fields; its loop as well
    // The body of __init__, pasted under its def line as it stands, so it carries its own eight
    // spaces of indentation and needs at least one statement. What it puts on self lives from scan
    // to scan, like a routine's variables.
    const char* python_init;
    double (*native)();  // one scan, ns per pass over a round
    // Null, as in the rows that leave it out, loads no block. Otherwise engine_ns registers the
    // source under the fixed name PIDC, so the text has to declare a block of that name.
    const char* block = nullptr;  // a FUNCTION_BLOCK of the user's the routine calls
};

// Runs the scan for ROUNDS rounds and keeps the fastest, the one least disturbed by other work on
// the machine. Fn is a template parameter, so the compiler can inline the lambda instead of
// calling through a pointer. The callers capture by reference, so their state carries on from one
// scan to the next as a routine's variables do.
template <class Fn>
double time_native(Fn scan) {
    using clock = std::chrono::steady_clock;
    // Larger than a real round could take, so the first round replaces it.
    double best = 1e300;
    for (int r = 0; r < ROUNDS; ++r) {
        const auto start = clock::now();
        for (int k = 0; k < 20; ++k) scan();
        // A round is 20 scans, as in engine_ns, so the divisor is 20 x 10000 = 200000 passes: a
        // round of 1 ms, or 1000000 ns, gives 5 ns per pass.
        best = std::min(best, std::chrono::duration<double, std::nano>(clock::now() - start).count() / (20.0 * PASSES));
    }
    return best;
}

// Each native scan stores a result here. A write to a volatile has to happen, so the compiler
// cannot drop the loop that computed the value as unused.
volatile double g_sink = 0;

double native_real_math() {
    double acc = 0;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            // With i from 1 the logarithm's argument is at least 2 and the root's at least 1.5, so
            // no pass leaves the domain of a function. The exponent of pow runs from 0 to 99.
            const double x = std::sqrt(i * 1.5) + std::log(i + 1.0) + std::pow(1.0001, i % 100);
            // Halving the old value first keeps acc bounded over any number of scans: it settles
            // near twice x * 0.001. At i = 10000 x is about 122.5 + 9.2 + 1.0 = 132.7, so acc is
            // about 0.265.
            acc = acc * 0.5 + x * 0.001;
        }
        g_sink = acc;
    });
}

double native_arrays() {
    // The vectors start at zero, like the python lists, and stand outside the lambda, so their
    // allocation is not timed and the values carry over from scan to scan.
    std::vector<double> a(1000), b(1000);
    return time_native([&] {
        // Ten sweeps of 1000 elements make the 10000 passes; a pass here is one element of both
        // arrays.
        for (int k = 0; k < PASSES / 1000; ++k)
            for (int i = 0; i < 1000; ++i) {
                // Settles at 0.5 / 0.01 = 50, so repeated scans neither overflow nor fade to
                // denormal numbers, which could change the speed.
                a[i] = a[i] * 0.99 + 0.5;
                // Reads the a[i] stored just above, not the one of the last sweep, so the two
                // statements cannot trade places. With a[i] at 50, b[i] settles at 12.5 / 0.5 =
                // 25.
                b[i] = b[i] * 0.5 + a[i] * 0.25;
            }
        g_sink = b[7];
    });
}

// Walks the states 0, 1, 2, 3 and back. The first cycle takes 4 passes to bring cnt to 4, 26 to
// bring lvl to 52, 16 to bring it down to 4 and one to clear cnt: 47 passes. Later cycles start
// from lvl = 4 and take 45. The state outlives a scan, so the next scan goes on in the middle of a
// cycle.
double native_case() {
    long st = 0, cnt = 0, lvl = 0;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            // No default is needed: st starts at 0 and the cases store nothing but 0 to 3.
            switch (st) {
            case 0:
                cnt = cnt + 1;
                if (cnt > 3) st = 1;
                break;
            case 1:
                lvl = lvl + 2;
                // The limit is tested after the step, so lvl overshoots: from 50 it goes to 52
                // before the state changes.
                if (lvl > 50) st = 2;
                break;
            case 2:
                lvl = lvl - 3;
                if (lvl < 5) st = 3;
                break;
            case 3:
                // cnt has to be cleared before state 0 comes round again; left at 4, it would pass
                // the test there on the first pass and the state would last one pass instead of
                // four.
                cnt = 0;
                st = 0;
                break;
            }
        }
        g_sink = static_cast<double>(lvl + cnt);
    });
}

// Changes state on each pass, so the branch target differs from the one before. n rises once in
// four passes, 2500 times a scan, and 10000 being a multiple of 4, each scan starts in state 0
// again.
double native_case_steps() {
    long state = 0, n = 0;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            switch (state) {
            case 0: state = 1; break;
            case 1: state = 2; break;
            case 2: state = 3; break;
            case 3:
                state = 0;
                n = n + 1;
                break;
            default: state = 0;
            }
        }
        g_sink = static_cast<double>(n);
    });
}

double native_bits() {
    long w = 0, c = 0;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            // The mask holds w to 16 bits, and neither the XOR with at most 255 nor the later OR
            // with at most 3 can leave that range. So w * 5 + i is at most 65535 * 5 + 10000 =
            // 337675, which fits a 32-bit DINT as well. In the first scan w stays 0 up to i = 255,
            // since i XOR i is 0; at 256 it becomes 256.
            w = ((w * 5 + i) & 65535) ^ (i & 255);
            if ((w & 8) != 0) c = c + 1;
            // Feeds the low two bits of the count back into the word, so the next pass depends on
            // the branch just taken and the passes cannot be computed apart from each other.
            w = w | (c & 3);
        }
        g_sink = static_cast<double>(w + c);
    });
}

double native_strings() {
    // Kept outside the lambda, so t is already full when the second scan starts.
    std::string t;
    long n = 0;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            const std::string s = std::to_string(i % 100) + ",";
            // The sum is built whole and then cut, so the work goes on even when the result no
            // longer changes. From an empty t, the passes 1 to 16 give '1,' to '16,', 39
            // characters; pass 17 makes 42 and is cut to 40, and from there t stays the same. A
            // shorter t is not an error for substr, which stops at the end.
            t = (t + s).substr(0, 40);
            // Uses the length of each pass's string, so the building cannot be dropped as unused.
            // Once t is full, a pass adds 40.
            n = n + static_cast<long>(t.size());
        }
        g_sink = static_cast<double>(n);
    });
}

double native_message() {
    // Built once outside the timed lambda, as the ST routine holds it in a variable with an
    // initial value. As a std::string it also lets the + with the literals around it compile.
    const std::string name = "Feed pump 2";
    long n = 0;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            const std::string msg = "Tank " + name + " level " + std::to_string(i % 1000);
            if (msg.size() > 26) n = n + 1;
        }
        g_sink = static_cast<double>(n);
    });
}

double native_timers() {
    // A timer's and a counter's work as the blocks do it (the clock read once a call).
    long since = -1, cv = 0;
    bool prev = false;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            const long now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
            if (since < 0) since = now;
            const bool q = now - since >= 5000;
            // Until the timer's 5 seconds have passed, cu follows the parity of i and rises on
            // every second pass. After that q holds cu true, no more rising edges come and the
            // count stands still.
            const bool cu = q || i % 2 == 0;
            // Counts the change from false to true, not the level, so prev has to be stored after
            // this test; stored before it, prev would equal cu and nothing would be counted.
            if (cu && !prev) cv = cv + 1;
            prev = cu;
            if (cv >= 1000) cv = 0;
        }
        g_sink = static_cast<double>(cv);
    });
}

double native_edges_counter() {
    // An R_TRIG, an F_TRIG and a CTU as the blocks do them.
    bool r_m = false, f_m = true, c_m = false, q = false;
    // The count stops at 32767, the top of a 16-bit INT, rather than running past it.
    long cv = 0;
    return time_native([&] {
        for (int k = 1; k <= PASSES; ++k) {
            const bool s = k % 3 == 0;
            // True for the one pass in which s turns true. s is true at k = 3, 6, 9 and so on,
            // with two false passes between, so each of these is a new edge. The remembered value
            // is replaced only after the test.
            const bool rq = s && !r_m;
            r_m = s;
            const bool fq = !s && !f_m;
            f_m = s;
            if (fq && k % 100 == 0) cv = 0;
            else if (rq && !c_m && cv < 32767) cv = cv + 1;
            // The counter watches for an edge of rq, not of s, and so keeps a memory of its own.
            // It is stored whether the pass counted, reset or did neither, so an edge seen during
            // a reset is not counted later.
            c_m = rq;
            q = cv >= 10;
        }
        g_sink = static_cast<double>(cv + q);
    });
}

double native_timer_outputs() {
    // A TON, a TOF, a CTU and a CTD as the blocks do them (the clock read once a timer call), and
    // the OR of their outputs.
    long on_since = -1, off_since = -1, up_cv = 0, dn_cv = 0, done = 0;
    bool on_q = false, off_q = false, up_q = false, dn_q = false, up_prev = false, dn_prev = false;
    // Called twice a pass, once for each timer, so the native loop pays for as many clock reads as
    // there are timer calls.
    const auto ms = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            long now = ms();
            // The on-delay's input is false on every seventh pass, which clears the start time.
            // The output could turn on only if the six passes between took 2 seconds, so the timer
            // is mostly starting and being reset.
            if (i % 7 != 0) {
                if (on_since < 0) on_since = now;
                on_q = now - on_since >= 2000;
            } else {
                on_since = -1;
                on_q = false;
            }
            now = ms();
            // The off-delay's input is true on every fifth pass: the output goes on at once and
            // the start time is cleared. The four false passes after it run the delay, which
            // starts over at the next true one, so the output stays on unless those passes last a
            // second.
            if (i % 5 == 0) {
                off_q = true;
                off_since = -1;
            } else if (off_q) {
                if (off_since < 0) off_since = now;
                if (now - off_since >= 1000) off_q = false;
            }
            // Uses off_q as the timer above has just left it in this pass, so the timer's step has
            // to come first. With the output on from pass 5, the first counted edge comes at i =
            // 6.
            const bool cu = off_q && i % 2 == 0;
            // up_q still holds the result of the last pass here, so the reset comes one pass after
            // the limit. Counting from i = 6, the count reaches 500 at i = 1004, is cleared at
            // 1005 and is back at 1 at 1006.
            if (up_q) up_cv = 0;
            else if (cu && !up_prev) up_cv = up_cv + 1;
            // Stored on a reset pass too; skipped there, an old value would decide whether the
            // next pass sees an edge.
            up_prev = cu;
            up_q = up_cv >= 500;
            const bool cd = i % 2 == 0;
            // Loads when the last pass left the output on. After the load at i = 2, the count
            // falls at i = 4, 6 and so on and reaches 0 at i = 402. Pass 403 loads 200 again, and
            // the next 0 comes at i = 802. The edge at i = 2 itself is not counted, since the load
            // takes its place.
            if (dn_q) dn_cv = 200;
            else if (cd && !dn_prev) dn_cv = dn_cv - 1;
            dn_prev = cd;
            dn_q = dn_cv <= 0;
            if (on_q || up_q || dn_q) done = done + 1;
        }
        g_sink = static_cast<double>(done);
    });
}

double native_word_edges() {
    long word = 0, edges = 0;
    bool latch = false;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            // The mask keeps word in 0 to 255. From zero, i = 1, 2, 3, 4 give 1, 3, 0, 4.
            word = (word ^ i) & 255;
            // True with bit 0 set, or with bit 2 set and bit 4 clear: 4 is on, 20 is off, 21 is on
            // through bit 0. The parentheses show how the ST line groups, where AND binds tighter
            // than OR.
            const bool on = (word & 1) == 1 || ((word & 4) == 4 && !((word & 16) == 16));
            // Of the words 1, 3, 0, 4 the first and the last count as edges: 3 is still on from 1,
            // and 0 only releases the latch. latch is therefore replaced after the test, not
            // before.
            if (on && !latch) edges = edges + 1;
            latch = on;
        }
        g_sink = static_cast<double>(edges);
    });
}

// Each pass needs the values of the one before and passes them on within itself (x into y, y into
// z), so the functions wait for each other instead of overlapping. This tells the time of a chain,
// where the loop over i alone lets passes overlap more.
double native_real_feedback() {
    double x = 0, y = 1, z = 2;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            // fabs with the added constants keeps the root's argument at 1 or more and the
            // logarithm's at 2 or more. z starts at 2 and is at least 1 after each update, so its
            // power of 0.5 is real too.
            x = std::sqrt(std::fabs(x) + 1.0) + std::log(std::fabs(y) + 2.0) * 0.5 + std::pow(z, 0.5);
            y = y * 0.999 + x * 0.001;
            z = std::fabs(z - y * 0.01) + 1.0;
        }
        g_sink = x + y + z;
    });
}

double native_timers_mod() {
    // A TON, a CTU and a CTD whose inputs are MOD conditions, as the blocks do them, and the OR of
    // their outputs.
    long on_since = -1, up_cv = 0, dn_cv = 0, qn = 0;
    bool on_q = false, up_prev = false, dn_prev = false;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            const long now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
            // The input is true for one pass in three, and the next pass clears the start time.
            // The elapsed time is taken in the same pass that stored the start, so it is 0 and the
            // output stays off: the timer's cost is that of starting and resetting.
            if (i % 3 == 0) {
                if (on_since < 0) on_since = now;
                on_q = now - on_since >= 50;
            } else {
                on_since = -1;
                on_q = false;
            }
            const bool cu = i % 2 == 0;
            // The reset wins over a count in the same pass. i = 2 gives 1 and i = 800 gives 400,
            // so the comparison with 400 below holds from pass 800 to 999 and ends with the reset
            // at 1000.
            if (i % 1000 == 0) up_cv = 0;
            else if (cu && !up_prev) up_cv = up_cv + 1;
            up_prev = cu;
            const bool cd = i % 2 == 1;
            // Loads on every 500th pass. After the load at i = 500 the odd passes count down from
            // 501, and 0 is reached at i = 899. The count then goes on below zero until the load
            // at 1000, which is why the test below is <= 0 and not == 0.
            if (i % 500 == 0) dn_cv = 200;
            else if (cd && !dn_prev) dn_cv = dn_cv - 1;
            dn_prev = cd;
            if (on_q || up_cv >= 400 || dn_cv <= 0) qn = qn + 1;
        }
        g_sink = static_cast<double>(qn);
    });
}

double native_pid() {
    struct Loop {
        // The setpoint is 50 from the start, where the ST routine stores it into its structures at
        // the head of each scan.
        double sp = 50, pv = 0, out = 0, integral = 0, prev = 0;
    };
    std::vector<Loop> loops(10);
    return time_native([&] {
        // 1000 sweeps over ten loops make the 10000 passes; a pass is one controller step with its
        // plant.
        for (int k = 0; k < PASSES / 10; ++k)
            for (Loop& l : loops) {
                const double e = l.sp - l.pv;
                l.integral += e * 0.01;
                // With sp = 50 and pv = 0 the first step has e = 50 and integral = 0.5, so out =
                // 40 + 0.05 = 40.05. The derivative term has a gain of 0, but floating-point rules
                // do not let the compiler take 0.0 * x for 0 when x might be infinite or NaN, so
                // its work stays as in the other languages.
                l.out = std::clamp(0.8 * e + 0.1 * l.integral + 0.0 * (e - l.prev), 0.0, 100.0);
                l.prev = e;
                // The plant: pv covers a tenth of its distance to the output, from 0 to 4.005 in
                // the first step. It comes last, so the error stored above belongs to the value
                // the controller saw.
                l.pv = l.pv + (l.out - l.pv) * 0.1;
            }
        g_sink = loops[3].pv;
    });
}

// Sixteen PID loops over REAL arrays, each with a plant lag, anti-windup and a high alarm, the
// controllers' state cleared at the first scan; the setpoints step every 125 passes.
double native_pid_arrays() {
    double sp[16], pv[16] = {}, integ[16] = {}, prev[16] = {}, cv[16] = {};
    bool hi[16] = {};
    // k + 1 stands for the ST index, which starts at 1: the setpoints run from 15 to 90 in steps
    // of 5. It is done once, outside the timed lambda, as the ST routine's ready flag lets it
    // happen in the first scan only.
    for (int k = 0; k < 16; ++k) sp[k] = 10.0 + (k + 1) * 5.0;
    const double kp = 1.2, ki = 0.05, kd = 0.3;
    return time_native([&] {
        // 10000 / 16 = 625 sweeps, the count written out in the ST and python sources.
        for (int i = 1; i <= PASSES / 16; ++i) {
            for (int k = 0; k < 16; ++k) {
                const double e = sp[k] - pv[k];
                // Has to read prev[k] before the next line replaces it; after that the difference
                // would be 0 in every pass.
                const double d = e - prev[k];
                prev[k] = e;
                double u = kp * e + integ[k] + kd * d;
                // The integral moves only while u is within 0 to 100, so it does not pile up at a
                // limit. First pass, setpoint 15: u = 18 + 4.5 = 22.5 and integ becomes 0.75.
                // Setpoint 90: u = 108 + 27 = 135 is cut to 100 and integ stays 0.
                if (u > 100.0) u = 100.0;
                else if (u < 0.0) u = 0.0;
                else integ[k] = integ[k] + ki * e;
                cv[k] = u;
                // A lag towards 0.8 of the output. An output of 22.5 moves pv from 0 to 18 * 0.05
                // = 0.9; one held at 100 could bring it no higher than 80.
                pv[k] = pv[k] + (u * 0.8 - pv[k]) * 0.05;
                hi[k] = pv[k] > sp[k] * 1.2;
            }
            // Five times a scan, at i = 125 to 625. The steps disturb the controllers, so they do
            // not settle on one path through the limits for good.
            if (i % 125 == 0)
                for (int k = 0; k < 16; ++k) {
                    sp[k] = sp[k] + 0.5;
                    // Wraps a setpoint that has passed 90. The last one starts at 90, so its first
                    // step makes 90.5 and sends it to 15.
                    if (sp[k] > 90.0) sp[k] = 15.0;
                }
        }
        // Takes values from the outputs, the plants and the alarms, so none of the three arrays is
        // computed without use.
        g_sink = cv[3] + pv[5] + (hi[7] ? 1 : 0);
    });
}

// A BOOL interlock matrix: 32 inputs, 16 outputs each with its permissive, a trip latched until a
// reset, an emergency stop and the first output to trip.
double native_interlocks() {
    bool inp[32] = {}, perm[16] = {}, run[16] = {}, trip[16] = {};
    // n goes on counting over the scans, unlike i, so the input pattern does not start over with
    // each scan. first_out is -1 while no trip is recorded, as 0 is a valid output.
    long n = 0, trips = 0, first_out = -1;
    return time_native([&] {
        for (int i = 1; i <= PASSES / 16; ++i) {
            n = n + 1;
            // Six of the eleven remainders give true. For n = 1 the inputs 0, 1 and 2 have the
            // remainders 1, 8 and 4, so they are true, false, true.
            for (int a = 0; a < 32; ++a) inp[a] = (n + a * 7) % 11 < 6;
            // A scan has 625 sweeps, so the first stop falls into the second scan, at its sweep
            // 372.
            const bool estop = n % 997 == 0;
            const bool reset = n % 61 == 0;
            bool any_trip = false;
            for (int b = 0; b < 16; ++b) {
                // b + 16 is at most 31, the last input. The emergency stop blocks the second way
                // to a permissive only; the run line below blocks the output itself in either
                // case.
                perm[b] = (inp[b] && !inp[b + 16]) || (inp[(b + 3) % 32] && inp[(b + 7) % 32] && !estop);
                // Clears the latch before the trip test, so an output that loses its permissive in
                // the very sweep of the reset is latched again instead of having its trip wiped.
                if (reset) trip[b] = false;
                // perm[b] is from this sweep and run[b] still from the last one, so this catches
                // an output that was running and has just lost its permissive. One that was not
                // running does not trip.
                if (!perm[b] && run[b]) {
                    trip[b] = true;
                    trips = trips + 1;
                    // Only the first trip is recorded; the ones after it find a value of 0 or more
                    // and leave it alone.
                    if (first_out < 0) first_out = b;
                }
                // Has to follow the trip test, which needs the old run[b]. A latched trip keeps
                // the output off even when its permissive is back, until a reset.
                run[b] = perm[b] && !trip[b] && !estop;
                any_trip = any_trip || trip[b];
            }
            // any_trip is complete only after the loop over all 16 outputs. A reset during which
            // one of them trips again keeps the recorded first output.
            if (reset && !any_trip) first_out = -1;
        }
        g_sink = static_cast<double>(trips + first_out);
    });
}

// The user block's twin: what each instance keeps, and its body.
struct PidBlock {
    double sp = 0, pv = 0, cv = 0, prev = 0, integ = 0;
    // Takes the two inputs by position, where the ST call names them, and stores them in the
    // instance first, as the block keeps its inputs between calls. With 40 and 0 the first call
    // has e = 40 and d = 40, so u = 48 + 12 = 60 and integ becomes 2. integ stands still while u
    // is at a limit.
    void operator()(double set, double value) {
        sp = set;
        pv = value;
        const double e = sp - pv;
        const double d = e - prev;
        // Replaces the old error only after d has been taken from it.
        prev = e;
        double u = 1.2 * e + integ + 0.3 * d;
        if (u > 100.0) u = 100.0;
        else if (u < 0.0) u = 0.0;
        else integ = integ + 0.05 * e;
        cv = u;
    }
};

double native_pid_block() {
    // One instance for each loop, since prev and integ belong to one plant; a shared instance
    // would mix the errors of four.
    PidBlock l1, l2, l3, l4;
    double pv1 = 0, pv2 = 0, pv3 = 0, pv4 = 0;
    return time_native([&] {
        // Four calls in each of 2500 turns, so a pass is one block call with its plant step.
        for (int i = 1; i <= PASSES / 4; ++i) {
            l1(40.0, pv1);
            // Reads the output of the call just above. In the first turn that is 60, so pv1 moves
            // from 0 to 48 * 0.05 = 2.4, and the next turn's call sees it.
            pv1 = pv1 + (l1.cv * 0.8 - pv1) * 0.05;
            l2(25.0, pv2);
            pv2 = pv2 + (l2.cv * 0.6 - pv2) * 0.08;
            l3(60.0, pv3);
            pv3 = pv3 + (l3.cv * 0.9 - pv3) * 0.03;
            l4(10.0, pv4);
            pv4 = pv4 + (l4.cv * 0.7 - pv4) * 0.10;
        }
        g_sink = pv1 + pv2 + pv3 + pv4;
    });
}

double native_status_bits() {
    long word = 0, status = 0, alarms = 0, ok = 0;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            // The mask and the XOR with at most 511 keep word within 0 to 65535, so word * 3 + i
            // is at most 206605 and fits a DINT.
            word = ((word * 3 + i) & 65535) ^ (i & 511);
            // Divides as a real number and then cuts the fraction, like TRUNC(word / 8) in the ST
            // source, instead of shifting. word is not negative, so cutting is rounding down: 1000
            // gives 125. The mask keeps 11 bits.
            status = static_cast<long>(word / 8.0) & 2047;
            // For a word of 1000 the status is 125, which has bit 16 set and is over 100, so ready
            // is true. The low two bits of 1000 are 0, so there is no fault and ok goes up.
            const bool ready = (status & 16) != 0 && status > 100;
            const bool fault = !ready || (word & 3) == 3;
            alarms = (alarms | (status & 192)) & (fault ? 0 : 1);
            if (ready && !fault) ok = ok + 1;
        }
        g_sink = static_cast<double>(alarms + ok);
    });
}

// A status word's bits decoded into BOOLs (one from a true division), a fault and a warning
// counted from them, and the bits that changed since the last pass summed.
double native_status_counts() {
    long sw = 0, prev = 0, n_f = 0, n_w = 0, edges = 0;
    return time_native([&] {
        for (int k = 1; k <= PASSES; ++k) {
            sw = (k * 37L) % 65536;
            const bool ready = sw % 2 == 1;
            // The ST division is a real one, so the quotient keeps its fraction and equals 1 after
            // the remainder only when sw is an odd multiple of 8. 8 gives 1.0 and 24 gives 3.0,
            // whose remainder is 1, but 9 gives 1.125 and fails. An integer division would let 9
            // through.
            const bool fault = std::fmod(sw / 8.0, 2.0) == 1.0;
            const bool warn = (sw & 128) != 0;
            if (fault && !warn) n_f = n_f + 1;
            if (warn || (ready && fault)) n_w = n_w + 1;
            // Adds the changed bits as a number, not how many there are. From sw = 37 to 74 the
            // XOR is 111, so 111 is added.
            edges = edges + ((sw ^ prev) & 255);
            // Stored after the XOR above, which needs the old word. prev lives on over scans, so a
            // new scan's first pass compares with the last word of the one before.
            prev = sw;
        }
        g_sink = static_cast<double>(n_f + n_w + edges);
    });
}

double native_real_functions() {
    double x = 0.25, y = 0;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            // The multiplication by 1.0 makes the exponent a real number, as in the ST source. The
            // added 1.0 and 2.0 keep the root and the logarithm in their domains whatever y and x
            // have become.
            const double r = std::sqrt(std::fabs(y) + 1.0) + std::log(2.0 + x * x) + std::pow(1.0003, (i % 40) * 1.0);
            y = y * 0.6 + r * 0.02;
            // Grows by 2 in each scan and is not reset, so the logarithm's argument changes from
            // pass to pass and from scan to scan.
            x = x + 0.0002;
        }
        g_sink = y;
    });
}

double native_arrays_sum() {
    // Counted from 0 here and from 1 in the ST source, where the declared lower bound has to be
    // taken off the index.
    std::vector<double> u(100), v(100);
    double total = 0;
    return time_native([&] {
        for (int k = 0; k < PASSES / 100; ++k)
            for (int i = 0; i < 100; ++i) {
                u[i] = u[i] * 0.95 + v[i] * 0.05;
                v[i] = v[i] + 0.25 - u[i] * 0.02;
                // A chain through all passes: floating-point additions may not be reordered under
                // the default rules, so this sum limits how far the loop can be run in parallel,
                // even where the array updates could be.
                total = total + u[i];
            }
        g_sink = total;
    });
}

// The first cycle empties the level at i = 1, fills it in 60 passes up to i = 61, waits until i =
// 64 and drains it in 12 passes up to i = 76. 76 is a multiple of 4, so the cycles after it in the
// first scan wait just as long. step and level are kept between scans.
double native_fill_drain() {
    int step = 0;
    double level = 0;
    long batches = 0, empties = 0;
    return time_native([&] {
        for (int i = 1; i <= PASSES; ++i) {
            switch (step) {
            case 0:
                level = 0.0;
                step = 1;
                break;
            case 1:
                level = level + 1.5;
                // 1.5 and its multiples are exact in binary, so the 60th step gives exactly 90.0
                // and the limit is met without rounding trouble. The same goes for the twelve
                // steps of 7.5 down to 0.
                if (level >= 90.0) {
                    step = 2;
                    batches = batches + 1;
                }
                break;
            case 2:
                // The wait depends on the loop's counter and not on the level, so its length, one
                // to four passes, follows from where the fill ended.
                if (i % 4 == 0) step = 3;
                break;
            case 3:
                level = level - 7.5;
                if (level <= 0.0) {
                    step = 0;
                    empties = empties + 1;
                }
                break;
            default: step = 0;
            }
        }
        g_sink = static_cast<double>(batches + empties) + level;
    });
}

// Fills in 40 steps of 2.5 and drains in 10 steps of 10.0, with a wait for a multiple of 3
// between. From a cleared state the first cycle ends at i = 52: 41 is the last fill, 42 ends the
// wait at once, and 43 to 52 drain.
double native_tank_runs() {
    int state = 0;
    double level = 0;
    long fills = 0, drains = 0;
    return time_native([&] {
        // state and level are not reset between the two runs, so the second goes on where the
        // first stopped while i starts at 1 again.
        for (int run = 1; run <= 2; ++run)
            for (int i = 1; i <= PASSES / 2; ++i) {
                switch (state) {
                case 0:
                    level = 0.0;
                    state = 1;
                    break;
                case 1:
                    level = level + 2.5;
                    if (level >= 100.0) {
                        state = 2;
                        fills = fills + 1;
                    }
                    break;
                case 2:
                    if (i % 3 == 0) state = 3;
                    break;
                case 3:
                    level = level - 10.0;
                    if (level <= 0.0) {
                        state = 0;
                        drains = drains + 1;
                    }
                    break;
                default: state = 0;
                }
            }
        g_sink = static_cast<double>(fills + drains) + level;
    });
}

// The block's arithmetic is the same as in PidBlock and in the PIDC class of the row's python
// text, so a change has to be made in all three. prev and integ rely on a function block keeping
// its VARs from call to call.
const char* const PID_BLOCK =
    "FUNCTION_BLOCK PIDC\n"
    "VAR_INPUT SP : REAL; PV : REAL; END_VAR\n"
    "VAR_OUTPUT CV : REAL; END_VAR\n"
    "VAR e : REAL; d : REAL; prev : REAL; integ : REAL; u : REAL; END_VAR\n"
    "e := SP - PV;\n"
    "d := e - prev;\n"
    "prev := e;\n"
    "u := 1.2 * e + integ + 0.3 * d;\n"
    "IF u > 100.0 THEN\n"
    "  u := 100.0;\n"
    "ELSIF u < 0.0 THEN\n"
    "  u := 0.0;\n"
    "ELSE\n"
    "  integ := integ + 0.05 * e;\n"
    "END_IF;\n"
    "CV := u;\n"
    "END_FUNCTION_BLOCK";

// Rows are measured and printed in this order. The first field is what the command line is
// compared with, whole and with its case, so a name with spaces has to be quoted in a shell. The
// python text is pasted into a method body, so its lines begin with eight spaces.
const Program PROGRAMS[] = {
    {"real math",
     "VAR i : DINT; x : REAL; acc : REAL; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  x := SQRT(i * 1.5) + LN(i + 1.0) + EXPT(1.0001, i MOD 100);\n"
     "  acc := acc * 0.5 + x * 0.001;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            x = math.sqrt(i * 1.5) + math.log(i + 1.0) + math.pow(1.0001, i % 100)\n"
     "            self.acc = self.acc * 0.5 + x * 0.001\n",
     "        self.acc = 0.0\n", &native_real_math},
    {"two real arrays",
     "VAR k : DINT; i : DINT; a : ARRAY[0..999] OF REAL; b : ARRAY[0..999] OF REAL; END_VAR\n"
     "FOR k := 1 TO 10 DO\n"
     "  FOR i := 0 TO 999 DO\n"
     "    a[i] := a[i] * 0.99 + 0.5;\n"
     "    b[i] := b[i] * 0.5 + a[i] * 0.25;\n"
     "  END_FOR;\n"
     "END_FOR;",
     "        a = self.a; b = self.b\n"
     "        for k in range(10):\n"
     "            for i in range(1000):\n"
     "                a[i] = a[i] * 0.99 + 0.5\n"
     "                b[i] = b[i] * 0.5 + a[i] * 0.25\n",
     "        self.a = [0.0] * 1000; self.b = [0.0] * 1000\n", &native_arrays},
    {"CASE machine",
     "VAR i : DINT; st : DINT; cnt : DINT; lvl : DINT; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  CASE st OF\n"
     "    0: cnt := cnt + 1; IF cnt > 3 THEN st := 1; END_IF;\n"
     "    1: lvl := lvl + 2; IF lvl > 50 THEN st := 2; END_IF;\n"
     "    2: lvl := lvl - 3; IF lvl < 5 THEN st := 3; END_IF;\n"
     "    3: cnt := 0; st := 0;\n"
     "  END_CASE;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            st = self.st\n"
     "            if st == 0:\n"
     "                self.cnt += 1\n"
     "                if self.cnt > 3: self.st = 1\n"
     "            elif st == 1:\n"
     "                self.lvl += 2\n"
     "                if self.lvl > 50: self.st = 2\n"
     "            elif st == 2:\n"
     "                self.lvl -= 3\n"
     "                if self.lvl < 5: self.st = 3\n"
     "            elif st == 3:\n"
     "                self.cnt = 0; self.st = 0\n",
     "        self.st = 0; self.cnt = 0; self.lvl = 0\n", &native_case},
    // A sequencer that steps every pass: each pass is little more than the CASE's jump, so where
    // the loop's blocks lie decides its time.
    {"CASE steps",
     "VAR i : DINT; state : INT; n : DINT; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  CASE state OF\n"
     "    0: state := 1;\n"
     "    1: state := 2;\n"
     "    2: state := 3;\n"
     "    3: state := 0; n := n + 1;\n"
     "  ELSE\n"
     "    state := 0;\n"
     "  END_CASE;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            st = self.state\n"
     "            if st == 0: self.state = 1\n"
     "            elif st == 1: self.state = 2\n"
     "            elif st == 2: self.state = 3\n"
     "            elif st == 3: self.state = 0; self.n += 1\n"
     "            else: self.state = 0\n",
     "        self.state = 0; self.n = 0\n", &native_case_steps},
    {"bits",
     "VAR i : DINT; w : DINT; c : DINT; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  w := ((w * 5 + i) AND 65535) XOR (i AND 255);\n"
     "  IF (w AND 8) <> 0 THEN c := c + 1; END_IF;\n"
     "  w := w OR (c AND 3);\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            self.w = ((self.w * 5 + i) & 65535) ^ (i & 255)\n"
     "            if (self.w & 8) != 0: self.c += 1\n"
     "            self.w = self.w | (self.c & 3)\n",
     "        self.w = 0; self.c = 0\n", &native_bits},
    {"status word bits",
     "VAR i : DINT; word : DINT; status : DINT; alarms : DINT; ok : DINT; ready : BOOL; fault : BOOL; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  word := ((word * 3 + i) AND 65535) XOR (i AND 511);\n"
     "  status := TRUNC(word / 8) AND 2047;\n"
     "  ready := (status AND 16) <> 0 AND status > 100;\n"
     "  fault := NOT ready OR (word AND 3) = 3;\n"
     "  alarms := (alarms OR (status AND 192)) AND NOT fault;\n"
     "  IF ready AND NOT fault THEN ok := ok + 1; END_IF;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            self.word = ((self.word * 3 + i) & 65535) ^ (i & 511)\n"
     "            self.status = int(self.word / 8) & 2047\n"
     "            ready = (self.status & 16) != 0 and self.status > 100\n"
     "            fault = not ready or (self.word & 3) == 3\n"
     "            self.alarms = (self.alarms | (self.status & 192)) & (0 if fault else 1)\n"
     "            if ready and not fault: self.ok += 1\n",
     "        self.word = 0; self.status = 0; self.alarms = 0; self.ok = 0\n", &native_status_bits},
    // The status word's bits as BOOL variables, counted with AND, OR and NOT of them in IFs.
    {"status bits counted",
     "VAR k : DINT; sw : DINT; ready : BOOL; fault : BOOL; warn : BOOL; n_f : DINT; n_w : DINT; prev : DINT;\n"
     "    edges : DINT; END_VAR\n"
     "FOR k := 1 TO 10000 DO\n"
     "  sw := (k * 37) MOD 65536;\n"
     "  ready := (sw MOD 2) = 1;\n"
     "  fault := ((sw / 8) MOD 2) = 1;\n"
     "  warn := (sw AND 128) <> 0;\n"
     "  IF fault AND NOT warn THEN n_f := n_f + 1; END_IF;\n"
     "  IF warn OR (ready AND fault) THEN n_w := n_w + 1; END_IF;\n"
     "  edges := edges + ((sw XOR prev) AND 255);\n"
     "  prev := sw;\n"
     "END_FOR;",
     "        for k in range(1, 10001):\n"
     "            sw = (k * 37) % 65536\n"
     "            ready = (sw % 2) == 1\n"
     "            fault = ((sw / 8) % 2) == 1\n"
     "            warn = (sw & 128) != 0\n"
     "            if fault and not warn: self.n_f += 1\n"
     "            if warn or (ready and fault): self.n_w += 1\n"
     "            self.edges += (sw ^ self.prev) & 255\n"
     "            self.prev = sw\n",
     "        self.n_f = 0; self.n_w = 0; self.edges = 0; self.prev = 0\n", &native_status_counts},
    // A word stepped with XOR of two variables (an integer chain, not a truth one) and a rising
    // edge of a bit test counted.
    {"edge count over a word",
     "VAR i : DINT; word : DINT; on : BOOL; latch : BOOL; edges : DINT; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  word := (word XOR i) AND 255;\n"
     "  on := ((word AND 1) = 1) OR ((word AND 4) = 4) AND NOT ((word AND 16) = 16);\n"
     "  IF on AND NOT latch THEN edges := edges + 1; END_IF;\n"
     "  latch := on;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            self.word = (self.word ^ i) & 255\n"
     "            w = self.word\n"
     "            on = ((w & 1) == 1) or (((w & 4) == 4) and not ((w & 16) == 16))\n"
     "            if on and not self.latch: self.edges += 1\n"
     "            self.latch = on\n",
     "        self.word = 0; self.latch = False; self.edges = 0\n", &native_word_edges},
    {"REAL functions",
     "VAR i : DINT; x : REAL := 0.25; y : REAL; r : REAL; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  r := SQRT(ABS(y) + 1.0) + LN(2.0 + x * x) + EXPT(1.0003, (i MOD 40) * 1.0);\n"
     "  y := y * 0.6 + r * 0.02;\n"
     "  x := x + 0.0002;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            r = math.sqrt(abs(self.y) + 1.0) + math.log(2.0 + self.x * self.x) + math.pow(1.0003, (i % 40) * 1.0)\n"
     "            self.y = self.y * 0.6 + r * 0.02\n"
     "            self.x = self.x + 0.0002\n",
     "        self.x = 0.25; self.y = 0.0\n", &native_real_functions},
    // Math of the loop's own values: ABS inside SQRT and LN, EXPT of a REAL exponent.
    {"REAL math, own values",
     "VAR i : DINT; x : REAL; y : REAL := 1.0; z : REAL := 2.0; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  x := SQRT(ABS(x) + 1.0) + LN(ABS(y) + 2.0) * 0.5 + EXPT(z, 0.5);\n"
     "  y := y * 0.999 + x * 0.001;\n"
     "  z := ABS(z - y * 0.01) + 1.0;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            self.x = math.sqrt(abs(self.x) + 1.0) + math.log(abs(self.y) + 2.0) * 0.5 + math.pow(self.z, 0.5)\n"
     "            self.y = self.y * 0.999 + self.x * 0.001\n"
     "            self.z = abs(self.z - self.y * 0.01) + 1.0\n",
     "        self.x = 0.0; self.y = 1.0; self.z = 2.0\n", &native_real_feedback},
    {"two arrays and a sum",
     "VAR k : DINT; i : DINT; u : ARRAY[1..100] OF REAL; v : ARRAY[1..100] OF REAL; total : REAL; END_VAR\n"
     "FOR k := 1 TO 100 DO\n"
     "  FOR i := 1 TO 100 DO\n"
     "    u[i] := u[i] * 0.95 + v[i] * 0.05;\n"
     "    v[i] := v[i] + 0.25 - u[i] * 0.02;\n"
     "    total := total + u[i];\n"
     "  END_FOR;\n"
     "END_FOR;",
     "        u = self.u; v = self.v\n"
     "        for k in range(100):\n"
     "            for i in range(100):\n"
     "                u[i] = u[i] * 0.95 + v[i] * 0.05\n"
     "                v[i] = v[i] + 0.25 - u[i] * 0.02\n"
     "                self.total += u[i]\n",
     "        self.u = [0.0] * 100; self.v = [0.0] * 100; self.total = 0.0\n", &native_arrays_sum},
    {"fill and drain CASE",
     "VAR i : DINT; step : INT; level : REAL; batches : DINT; empties : DINT; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  CASE step OF\n"
     "    0: level := 0.0; step := 1;\n"
     "    1: level := level + 1.5;\n"
     "       IF level >= 90.0 THEN step := 2; batches := batches + 1; END_IF;\n"
     "    2: IF i MOD 4 = 0 THEN step := 3; END_IF;\n"
     "    3: level := level - 7.5;\n"
     "       IF level <= 0.0 THEN step := 0; empties := empties + 1; END_IF;\n"
     "  ELSE\n"
     "    step := 0;\n"
     "  END_CASE;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            st = self.step\n"
     "            if st == 0:\n"
     "                self.level = 0.0; self.step = 1\n"
     "            elif st == 1:\n"
     "                self.level += 1.5\n"
     "                if self.level >= 90.0: self.step = 2; self.batches += 1\n"
     "            elif st == 2:\n"
     "                if i % 4 == 0: self.step = 3\n"
     "            elif st == 3:\n"
     "                self.level -= 7.5\n"
     "                if self.level <= 0.0: self.step = 0; self.empties += 1\n"
     "            else:\n"
     "                self.step = 0\n",
     "        self.step = 0; self.level = 0.0; self.batches = 0; self.empties = 0\n", &native_fill_drain},
    // The same machine run in two long loops of a scan, as a routine that repeats its work does:
    // each pass of a loop of more than a few thousand reads the stop request.
    {"tank in two runs",
     "VAR run : DINT; i : DINT; state : INT; level : REAL; fills : DINT; drains : DINT; END_VAR\n"
     "FOR run := 1 TO 2 DO\n"
     "  FOR i := 1 TO 5000 DO\n"
     "    CASE state OF\n"
     "      0: level := 0.0; state := 1;\n"
     "      1: level := level + 2.5;\n"
     "         IF level >= 100.0 THEN state := 2; fills := fills + 1; END_IF;\n"
     "      2: IF i MOD 3 = 0 THEN state := 3; END_IF;\n"
     "      3: level := level - 10.0;\n"
     "         IF level <= 0.0 THEN state := 0; drains := drains + 1; END_IF;\n"
     "    ELSE\n"
     "      state := 0;\n"
     "    END_CASE;\n"
     "  END_FOR;\n"
     "END_FOR;",
     "        for run in range(2):\n"
     "            for i in range(1, 5001):\n"
     "                st = self.state\n"
     "                if st == 0:\n"
     "                    self.level = 0.0; self.state = 1\n"
     "                elif st == 1:\n"
     "                    self.level += 2.5\n"
     "                    if self.level >= 100.0: self.state = 2; self.fills += 1\n"
     "                elif st == 2:\n"
     "                    if i % 3 == 0: self.state = 3\n"
     "                elif st == 3:\n"
     "                    self.level -= 10.0\n"
     "                    if self.level <= 0.0: self.state = 0; self.drains += 1\n"
     "                else:\n"
     "                    self.state = 0\n",
     "        self.state = 0; self.level = 0.0; self.fills = 0; self.drains = 0\n", &native_tank_runs},
    {"string building",
     "VAR i : DINT; n : DINT; s : STRING; t : STRING; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  s := CONCAT(DINT_TO_STRING(i MOD 100), ',');\n"
     "  t := LEFT(CONCAT(t, s), 40);\n"
     "  n := n + LEN(t);\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            s = str(i % 100) + ','\n"
     "            self.t = (self.t + s)[:40]\n"
     "            self.n += len(self.t)\n",
     "        self.t = ''; self.n = 0\n", &native_strings},
    {"message line",
     "VAR i : DINT; n : DINT; name : STRING := 'Feed pump 2'; msg : STRING; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  msg := CONCAT(CONCAT('Tank ', name), CONCAT(' level ', DINT_TO_STRING(i MOD 1000)));\n"
     "  IF LEN(msg) > 26 THEN n := n + 1; END_IF;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            msg = 'Tank ' + self.name + ' level ' + str(i % 1000)\n"
     "            if len(msg) > 26: self.n += 1\n",
     "        self.name = 'Feed pump 2'; self.n = 0\n", &native_message},
    {"timers and counters",
     "VAR i : DINT; t1 : TON; c1 : CTU; run : BOOL := TRUE; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  t1(IN := run, PT := T#5s);\n"
     "  c1(CU := t1.Q OR (i MOD 2 = 0), R := c1.Q, PV := 1000);\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            now = int(time.monotonic() * 1000)\n"
     "            if self.since is None: self.since = now\n"
     "            q = now - self.since >= 5000\n"
     "            cu = q or i % 2 == 0\n"
     "            if cu and not self.prev: self.cv += 1\n"
     "            self.prev = cu\n"
     "            if self.cv >= 1000: self.cv = 0\n",
     "        self.since = None; self.cv = 0; self.prev = False\n", &native_timers},
    // A rising and a falling edge of a BOOL from a MOD, and a counter of the rising ones that the
    // falling one resets on every hundredth pass.
    {"edge detectors and a counter",
     "VAR k : DINT; r : R_TRIG; f : F_TRIG; c : CTU; s : BOOL; END_VAR\n"
     "FOR k := 1 TO 10000 DO\n"
     "  s := (k MOD 3) = 0;\n"
     "  r(CLK := s);\n"
     "  f(CLK := s);\n"
     "  c(CU := r.Q, R := f.Q AND (k MOD 100 = 0), PV := 10);\n"
     "END_FOR;",
     "        for k in range(1, 10001):\n"
     "            s = k % 3 == 0\n"
     "            rq = s and not self.r_m; self.r_m = s\n"
     "            fq = not s and not self.f_m; self.f_m = s\n"
     "            if fq and k % 100 == 0: self.cv = 0\n"
     "            elif rq and not self.c_m: self.cv += 1\n"
     "            self.c_m = rq\n",
     "        self.r_m = False; self.f_m = True; self.c_m = False; self.cv = 0\n", &native_edges_counter},
    {"timer outputs in an OR",
     "VAR i : DINT; on1 : TON; off1 : TOF; up1 : CTU; dn2 : CTD; done : DINT; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  on1(IN := (i MOD 7) <> 0, PT := T#2s);\n"
     "  off1(IN := (i MOD 5) = 0, PT := T#1s);\n"
     "  up1(CU := off1.Q AND ((i MOD 2) = 0), R := up1.Q, PV := 500);\n"
     "  dn2(CD := (i MOD 2) = 0, LD := dn2.Q, PV := 200);\n"
     "  IF on1.Q OR up1.Q OR dn2.Q THEN done := done + 1; END_IF;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            now = int(time.monotonic() * 1000)\n"
     "            if i % 7 != 0:\n"
     "                if self.on_since is None: self.on_since = now\n"
     "                self.on_q = now - self.on_since >= 2000\n"
     "            else:\n"
     "                self.on_since = None; self.on_q = False\n"
     "            now = int(time.monotonic() * 1000)\n"
     "            if i % 5 == 0:\n"
     "                self.off_q = True; self.off_since = None\n"
     "            elif self.off_q:\n"
     "                if self.off_since is None: self.off_since = now\n"
     "                if now - self.off_since >= 1000: self.off_q = False\n"
     "            cu = self.off_q and i % 2 == 0\n"
     "            if self.up_q: self.up_cv = 0\n"
     "            elif cu and not self.up_prev: self.up_cv += 1\n"
     "            self.up_prev = cu; self.up_q = self.up_cv >= 500\n"
     "            cd = i % 2 == 0\n"
     "            if self.dn_q: self.dn_cv = 200\n"
     "            elif cd and not self.dn_prev: self.dn_cv -= 1\n"
     "            self.dn_prev = cd; self.dn_q = self.dn_cv <= 0\n"
     "            if self.on_q or self.up_q or self.dn_q: self.done += 1\n",
     "        self.on_since = self.off_since = None; self.on_q = self.off_q = self.up_q = self.dn_q = False\n"
     "        self.up_prev = self.dn_prev = False; self.up_cv = self.dn_cv = self.done = 0\n",
     &native_timer_outputs},
    // The blocks called with MOD conditions, their outputs joined by an OR in one loop.
    {"timers, MOD inputs",
     "VAR i : DINT; on1 : TON; up1 : CTU; dn2 : CTD; q : BOOL; qn : DINT; END_VAR\n"
     "FOR i := 1 TO 10000 DO\n"
     "  on1(IN := (i MOD 3) = 0, PT := T#50ms);\n"
     "  up1(CU := (i MOD 2) = 0, R := (i MOD 1000) = 0, PV := 400);\n"
     "  dn2(CD := (i MOD 2) = 1, LD := (i MOD 500) = 0, PV := 200);\n"
     "  q := on1.Q OR up1.Q OR dn2.Q;\n"
     "  IF q THEN qn := qn + 1; END_IF;\n"
     "END_FOR;",
     "        for i in range(1, 10001):\n"
     "            now = int(time.monotonic() * 1000)\n"
     "            if i % 3 == 0:\n"
     "                if self.on_since is None: self.on_since = now\n"
     "                self.on_q = now - self.on_since >= 50\n"
     "            else:\n"
     "                self.on_since = None; self.on_q = False\n"
     "            cu = i % 2 == 0\n"
     "            if i % 1000 == 0: self.up_cv = 0\n"
     "            elif cu and not self.up_prev: self.up_cv += 1\n"
     "            self.up_prev = cu\n"
     "            cd = i % 2 == 1\n"
     "            if i % 500 == 0: self.dn_cv = 200\n"
     "            elif cd and not self.dn_prev: self.dn_cv -= 1\n"
     "            self.dn_prev = cd\n"
     "            if self.on_q or self.up_cv >= 400 or self.dn_cv <= 0: self.qn += 1\n",
     "        self.on_since = None; self.on_q = self.up_prev = self.dn_prev = False\n"
     "        self.up_cv = self.dn_cv = self.qn = 0\n",
     &native_timers_mod},
    {"PID over structures",
     "VAR k : DINT; i : DINT; pid : PID; loops : ARRAY[0..9] OF Loop; END_VAR\n"
     "FOR i := 0 TO 9 DO loops[i].SP := 50.0; END_FOR;\n"
     "FOR k := 1 TO 1000 DO\n"
     "  FOR i := 0 TO 9 DO\n"
     "    pid(PV := loops[i].PV, SP := loops[i].SP, Kp := 0.8, Ki := 0.1, Kd := 0.0);\n"
     "    loops[i].OUT := pid.OUT;\n"
     "    loops[i].PV := loops[i].PV + (loops[i].OUT - loops[i].PV) * 0.1;\n"
     "  END_FOR;\n"
     "END_FOR;",
     "        for k in range(1000):\n"
     "            for l in self.loops:\n"
     "                e = l['SP'] - l['PV']\n"
     "                l['I'] += e * 0.01\n"
     "                l['OUT'] = min(max(0.8 * e + 0.1 * l['I'] + 0.0 * (e - l['prev']), 0.0), 100.0)\n"
     "                l['prev'] = e\n"
     "                l['PV'] = l['PV'] + (l['OUT'] - l['PV']) * 0.1\n",
     "        self.loops = [dict(SP=50.0, PV=0.0, OUT=0.0, I=0.0, prev=0.0) for _ in range(10)]\n", &native_pid},
    {"PID over REAL arrays",
     "VAR i : DINT; k : INT; sp : ARRAY[1..16] OF REAL; pv : ARRAY[1..16] OF REAL; integ : ARRAY[1..16] OF REAL;\n"
     "    prev : ARRAY[1..16] OF REAL; cv : ARRAY[1..16] OF REAL; hi : ARRAY[1..16] OF BOOL;\n"
     "    e : REAL; d : REAL; u : REAL; kp : REAL := 1.2; ki : REAL := 0.05; kd : REAL := 0.3; ready : BOOL; END_VAR\n"
     "IF NOT ready THEN\n"
     "  FOR k := 1 TO 16 DO sp[k] := 10.0 + k * 5.0; pv[k] := 0.0; integ[k] := 0.0; END_FOR;\n"
     "  ready := TRUE;\n"
     "END_IF;\n"
     "FOR i := 1 TO 625 DO\n"
     "  FOR k := 1 TO 16 DO\n"
     "    e := sp[k] - pv[k];\n"
     "    d := e - prev[k];\n"
     "    prev[k] := e;\n"
     "    u := kp * e + integ[k] + kd * d;\n"
     "    IF u > 100.0 THEN\n"
     "      u := 100.0;\n"
     "    ELSIF u < 0.0 THEN\n"
     "      u := 0.0;\n"
     "    ELSE\n"
     "      integ[k] := integ[k] + ki * e;\n"
     "    END_IF;\n"
     "    cv[k] := u;\n"
     "    pv[k] := pv[k] + (u * 0.8 - pv[k]) * 0.05;\n"
     "    hi[k] := pv[k] > sp[k] * 1.2;\n"
     "  END_FOR;\n"
     "  IF i MOD 125 = 0 THEN\n"
     "    FOR k := 1 TO 16 DO\n"
     "      sp[k] := sp[k] + 0.5;\n"
     "      IF sp[k] > 90.0 THEN sp[k] := 15.0; END_IF;\n"
     "    END_FOR;\n"
     "  END_IF;\n"
     "END_FOR;",
     "        sp = self.sp; pv = self.pv; integ = self.integ; prev = self.prev; cv = self.cv; hi = self.hi\n"
     "        kp = 1.2; ki = 0.05; kd = 0.3\n"
     "        for i in range(1, 626):\n"
     "            for k in range(16):\n"
     "                e = sp[k] - pv[k]\n"
     "                d = e - prev[k]\n"
     "                prev[k] = e\n"
     "                u = kp * e + integ[k] + kd * d\n"
     "                if u > 100.0: u = 100.0\n"
     "                elif u < 0.0: u = 0.0\n"
     "                else: integ[k] = integ[k] + ki * e\n"
     "                cv[k] = u\n"
     "                pv[k] = pv[k] + (u * 0.8 - pv[k]) * 0.05\n"
     "                hi[k] = pv[k] > sp[k] * 1.2\n"
     "            if i % 125 == 0:\n"
     "                for k in range(16):\n"
     "                    sp[k] = sp[k] + 0.5\n"
     "                    if sp[k] > 90.0: sp[k] = 15.0\n",
     "        self.sp = [10.0 + k * 5.0 for k in range(1, 17)]; self.pv = [0.0] * 16; self.integ = [0.0] * 16\n"
     "        self.prev = [0.0] * 16; self.cv = [0.0] * 16; self.hi = [False] * 16\n", &native_pid_arrays},
    {"interlock matrix",
     "VAR i : DINT; a : INT; b : INT; n : DINT; inp : ARRAY[0..31] OF BOOL; perm : ARRAY[0..15] OF BOOL;\n"
     "    run : ARRAY[0..15] OF BOOL; trip : ARRAY[0..15] OF BOOL; first_out : INT := -1; estop : BOOL;\n"
     "    reset : BOOL; any_trip : BOOL; trips : DINT; END_VAR\n"
     "FOR i := 1 TO 625 DO\n"
     "  n := n + 1;\n"
     "  FOR a := 0 TO 31 DO\n"
     "    inp[a] := (n + a * 7) MOD 11 < 6;\n"
     "  END_FOR;\n"
     "  estop := n MOD 997 = 0;\n"
     "  reset := n MOD 61 = 0;\n"
     "  any_trip := FALSE;\n"
     "  FOR b := 0 TO 15 DO\n"
     "    perm[b] := inp[b] AND NOT inp[b + 16] OR (inp[(b + 3) MOD 32] AND inp[(b + 7) MOD 32] AND NOT estop);\n"
     "    IF reset THEN trip[b] := FALSE; END_IF;\n"
     "    IF NOT perm[b] AND run[b] THEN\n"
     "      trip[b] := TRUE;\n"
     "      trips := trips + 1;\n"
     "      IF first_out < 0 THEN first_out := b; END_IF;\n"
     "    END_IF;\n"
     "    run[b] := perm[b] AND NOT trip[b] AND NOT estop;\n"
     "    any_trip := any_trip OR trip[b];\n"
     "  END_FOR;\n"
     "  IF reset AND NOT any_trip THEN first_out := -1; END_IF;\n"
     "END_FOR;",
     "        inp = self.inp; perm = self.perm; run = self.run; trip = self.trip\n"
     "        for i in range(1, 626):\n"
     "            self.n += 1\n"
     "            n = self.n\n"
     "            for a in range(32):\n"
     "                inp[a] = (n + a * 7) % 11 < 6\n"
     "            estop = n % 997 == 0\n"
     "            reset = n % 61 == 0\n"
     "            any_trip = False\n"
     "            for b in range(16):\n"
     "                perm[b] = inp[b] and not inp[b + 16] or (inp[(b + 3) % 32] and inp[(b + 7) % 32] and not estop)\n"
     "                if reset: trip[b] = False\n"
     "                if not perm[b] and run[b]:\n"
     "                    trip[b] = True\n"
     "                    self.trips += 1\n"
     "                    if self.first_out < 0: self.first_out = b\n"
     "                run[b] = perm[b] and not trip[b] and not estop\n"
     "                any_trip = any_trip or trip[b]\n"
     "            if reset and not any_trip: self.first_out = -1\n",
     "        self.inp = [False] * 32; self.perm = [False] * 16; self.run = [False] * 16; self.trip = [False] * 16\n"
     "        self.n = 0; self.trips = 0; self.first_out = -1\n", &native_interlocks},
    // Each pass one call of a block of the user's, its inputs named, and the plant it drives.
    {"PID block, named",
     "VAR i : DINT; l1 : PIDC; l2 : PIDC; l3 : PIDC; l4 : PIDC; pv1 : REAL; pv2 : REAL; pv3 : REAL; pv4 : REAL; END_VAR\n"
     "FOR i := 1 TO 2500 DO\n"
     "  l1(SP := 40.0, PV := pv1); pv1 := pv1 + (l1.CV * 0.8 - pv1) * 0.05;\n"
     "  l2(SP := 25.0, PV := pv2); pv2 := pv2 + (l2.CV * 0.6 - pv2) * 0.08;\n"
     "  l3(SP := 60.0, PV := pv3); pv3 := pv3 + (l3.CV * 0.9 - pv3) * 0.03;\n"
     "  l4(SP := 10.0, PV := pv4); pv4 := pv4 + (l4.CV * 0.7 - pv4) * 0.10;\n"
     "END_FOR;",
     "        l1, l2, l3, l4 = self.l\n"
     "        for i in range(2500):\n"
     "            l1(40.0, self.pv1); self.pv1 = self.pv1 + (l1.CV * 0.8 - self.pv1) * 0.05\n"
     "            l2(25.0, self.pv2); self.pv2 = self.pv2 + (l2.CV * 0.6 - self.pv2) * 0.08\n"
     "            l3(60.0, self.pv3); self.pv3 = self.pv3 + (l3.CV * 0.9 - self.pv3) * 0.03\n"
     "            l4(10.0, self.pv4); self.pv4 = self.pv4 + (l4.CV * 0.7 - self.pv4) * 0.10\n",
     "        class PIDC:\n"
     "            def __init__(self): self.SP = self.PV = self.CV = self.prev = self.integ = 0.0\n"
     "            def __call__(self, SP, PV):\n"
     "                self.SP = SP; self.PV = PV\n"
     "                e = self.SP - self.PV; d = e - self.prev; self.prev = e\n"
     "                u = 1.2 * e + self.integ + 0.3 * d\n"
     "                if u > 100.0: u = 100.0\n"
     "                elif u < 0.0: u = 0.0\n"
     "                else: self.integ = self.integ + 0.05 * e\n"
     "                self.CV = u\n"
     "        self.l = [PIDC() for _ in range(4)]; self.pv1 = self.pv2 = self.pv3 = self.pv4 = 0.0\n",
     &native_pid_block, PID_BLOCK},
};

// The structure behind the ARRAY OF Loop in the structures row. It is loaded for each program,
// whether the routine uses it or not, so its name is taken for all of them.
const char* const LOOP_UDT = "TYPE Loop : STRUCT SP : REAL; PV : REAL; OUT : REAL; END_STRUCT END_TYPE";

// A negative min marks a failure, which no measured time can be; the reason is then in engine_ns's
// error argument.
struct MinMedian {
    double min = 0, median = 0;
};

// ns per pass of the engine's scan, min and median of ROUNDS rounds; a negative min on failure.
MinMedian engine_ns(const Program& p, bool machine, std::string& error) {
    // A new engine for each call, so no variable, timer or compiled routine of one tier or program
    // reaches the next.
    LogicEngine engine;
    engine.set_machine_code(machine);
    // A single main routine with no variable bindings: its values stay in its own variables, so
    // the scans measure the logic and not an exchange of tags.
    const Json routines = Json::array(
        {Json{{"routine_id", 1}, {"name", "Main"}, {"is_main", true}, {"source", p.st}, {"var_bindings", Json::object()}}});
    const Json blocks = p.block ? Json::array({Json{{"name", "PIDC"}, {"source", p.block}}}) : Json::array();
    const auto messages = engine.load(routines, Json::array({Json{{"name", "Loop"}, {"source", LOOP_UDT}}}), blocks);
    // Any message from the load ends the measurement, and the first one becomes the row's error.
    if (!messages.empty()) {
        error = messages.front();
        return {-1, -1};
    }
    // Waits up to two minutes before timing, so the rounds are not partly spent on scans made
    // before the machine code is there. The interpreted tier skips the wait, as && stops at the
    // first false.
    if (machine && !engine.wait_machine_code(std::chrono::seconds(120))) {
        error = "machine code not ready";
        return {-1, -1};
    }
    // Stand in for the tags a tick is given access to: a read yields a null Json and a write is
    // dropped.
    const TagReader read = [](const std::string&) { return Json(); };
    const TagWriter write = [](const std::string&, const Json&) {};
    // One scan outside the timing. It takes the cost of first-time work, such as setting initial
    // values, and gives the two checks below a finished scan to look at.
    engine.tick(read, write);
    // Without this check a routine that the machine code tier did not take would be timed by the
    // interpreter and printed under the wrong tier.
    if (machine && engine.machine_code_routines() == 0) {
        error = "stays interpreted";
        return {-1, -1};
    }
    // The programs are meant to run without faults; one that faults may have stopped early and
    // would look faster than it is.
    if (!engine.last_scan_faults().empty()) {
        error = engine.last_scan_faults().front();
        return {-1, -1};
    }
    using clock = std::chrono::steady_clock;
    std::vector<double> rounds;
    for (int r = 0; r < ROUNDS; ++r) {
        const auto start = clock::now();
        constexpr int SCANS = 20;
        for (int s = 0; s < SCANS; ++s) engine.tick(read, write);
        // Divides by 20 * 10000 = 200000 passes, so a round of 20 ms is 100 ns per pass. The
        // rounds are kept one by one, as the median needs them all.
        rounds.push_back(std::chrono::duration<double, std::nano>(clock::now() - start).count() / (SCANS * PASSES));
    }
    std::sort(rounds.begin(), rounds.end());
    // After the sort the front is the fastest round and index 5 / 2 = 2 the third of five.
    return {rounds.front(), rounds[rounds.size() / 2]};
}

// Writes a script with a class Main made of the row's two texts, runs it and reads the one number
// it prints: the best of ROUNDS rounds in ns per pass. A round is five scans here, not twenty, and
// the script divides by five accordingly. Returns -1 when no figure could be had.
double python_ns(const Program& p) {
    const test::TempDir dir;
    const auto script = dir / "program.py";
    // The stream is a temporary, so it is closed and its text written out at the end of this
    // statement, before the script is run below.
    std::ofstream(script) << "import math, sys, time\nclass Main:\n    def __init__(self):\n" << p.python_init
                          << "    def scan(self):\n"
                          << p.python << "m = Main()\nbest = None\nfor _ in range(" << ROUNDS
                          << "):\n    start = time.perf_counter_ns()\n    for _ in range(5): m.scan()\n"
                          << "    ns = (time.perf_counter_ns() - start) / 5 / " << PASSES
                          << "\n    best = ns if best is None or ns < best else best\nprint(best)\n";
    try {
        // stod throws when the output does not begin with a number, which the handler turns into
        // -1 like any other standard exception from the run.
        return std::stod(test::run_python_script(script.string(), {}));
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> only;
    // Index 0 is the interpreter and index 1 the machine code, the same order as the false and
    // true of the loop over the tiers.
    bool tiers[2] = {true, true};
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        // A flag switches the other tier off rather than its own on, so with no flag both stay.
        // Any other argument is taken as a program name.
        if (arg == "--interpreted") tiers[1] = false;
        else if (arg == "--machine-code") tiers[0] = false;
        else only.push_back(arg);
    }
    std::printf("%-22s %-12s %18s %10s %10s %10s\n", "program", "tier", "ns/pass min/median", "native", "python3", "/python3");
    for (const Program& p : PROGRAMS) {
        // An empty list means all programs. A name that matches no row is not reported; it just
        // selects nothing.
        if (!only.empty() && std::find(only.begin(), only.end(), p.name) == only.end()) continue;
        // Measured once per program and printed in the rows of both tiers, so the two are set
        // against the same native and python figures.
        const double native = p.native();
        const double python = python_ns(p);
        for (const bool machine : {false, true}) {
            if (!tiers[machine ? 1 : 0]) continue;
            std::string error;
            const MinMedian m = engine_ns(p, machine, error);
            // A failed tier gets a row with its reason and the run goes on with the next one. The
            // exit code stays 0, so a script has to look at the text.
            if (m.min < 0) {
                std::printf("%-22s %-12s failed: %s\n", p.name, machine ? "machine code" : "interpreted", error.c_str());
                continue;
            }
            // The last column is the engine's median over python's best round, so below 1 is
            // faster than python: 30 ns against 120 gives 0.25x. Without a python figure the ratio
            // is printed as 0.00x and the python column shows -1.
            std::printf("%-22s %-12s %8.2f / %7.2f %10.2f %10.1f %9.2fx\n", p.name, machine ? "machine code" : "interpreted", m.min,
                        m.median, native, python, python > 0 ? m.median / python : 0.0);
            // Output to a pipe or a file is normally held in a buffer; flushing shows each row as
            // soon as it is measured, and a long run can be followed.
            std::fflush(stdout);
        }
    }
    return 0;
}
