// The compilation of planned ST routines with ORC's LLJIT (their lowering to LLVM IR is
// IrLowering's), and the module's entry.
#include <malloc.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/IntrinsicInst.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/GVN.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/CodeGen/MachineFunctionPass.h>
#include <llvm/CodeGen/MachineLoopInfo.h>
#include <llvm/CodeGen/MachineModuleInfo.h>
#include <llvm/CodeGen/Passes.h>
#include <llvm/CodeGen/TargetPassConfig.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/Support/SmallVectorMemoryBuffer.h>
#include <llvm/Config/llvm-config.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/DynamicLibrary.h>
#include <llvm/Support/SHA256.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Support/raw_ostream.h>

#include "logic/jit/ir_lowering.h"
#include "logic/st/st_native.h"

namespace velquor::logic {

namespace {

constexpr std::uint64_t FLOW_RETURN = static_cast<std::uint64_t>(Flow::Return);
constexpr std::uint64_t FLOW_EXIT = static_cast<std::uint64_t>(Flow::Exit);


std::string text_of(llvm::Error e) {
    std::string out;
    llvm::raw_string_ostream s(out);
    s << e;
    return s.str();
}

// A short pipeline: the scratch cells into registers, then folding and clean-up. The default
// pipelines' memory analyses (GVN's above all) grow with the square of a routine's stores, so
// GVN runs on short routines only (`small`), whose tight loops it serves: a value stored or read
// once in a pass is not read again, a loop's own counts stay in registers. So does the
// instruction combiner: on a long routine it took a tenth of all compile time for a few per
// cent of its scan.
// Quick code skips the instruction combiner, half of the pipeline's time, and the clean-up of
// the control flow, whose merged blocks cost the code generator more than they save it; and
// the common subexpressions, 4 % of all compile time for 2 % of quick code's scan time.
// A compile given up (`cancelled`) runs no further pass: its code is thrown away.
void optimize(llvm::Module& m, bool quick, bool small, const NativePlan& plan) {
    llvm::LoopAnalysisManager lam;
    llvm::FunctionAnalysisManager fam;
    llvm::CGSCCAnalysisManager cgam;
    llvm::ModuleAnalysisManager mam;
    llvm::PassInstrumentationCallbacks passes;
    passes.registerShouldRunOptionalPassCallback([&plan](llvm::StringRef, const auto&) { return !plan.given_up(); });
    llvm::PassBuilder pb(nullptr, llvm::PipelineTuningOptions(), llvm::None, &passes);
    pb.registerModuleAnalyses(mam);
    pb.registerCGSCCAnalyses(cgam);
    pb.registerFunctionAnalyses(fam);
    pb.registerLoopAnalyses(lam);
    pb.crossRegisterProxies(lam, fam, cgam, mam);
    llvm::FunctionPassManager fpm;
    fpm.addPass(llvm::SROAPass());
    // Optimized code looks past the stores that the alias analysis tells apart (the memory each
    // access reaches is marked): a value read before a store to other memory is read once.
    if (!quick) {
        fpm.addPass(llvm::EarlyCSEPass(true));
        if (small) fpm.addPass(llvm::InstCombinePass());
        fpm.addPass(llvm::SimplifyCFGPass());
        if (small) fpm.addPass(llvm::GVNPass());
        // Once GVN has put the values a loop carries in registers (a variable stored in one pass
        // and read in the next), the combiner sees what each can hold: a word masked to 16 bits
        // and then multiplied by 5 cannot overflow, so its overflow check and the slower multiply
        // go (bits ran 1.64 against 1.20 ns a pass).
        if (small) fpm.addPass(llvm::InstCombinePass());
    }
    llvm::ModulePassManager mpm;
    mpm.addPass(llvm::createModuleToFunctionPassAdaptor(std::move(fpm)));
    mpm.run(m, mam);
}

// The fast instruction selector takes no switch, no minimum or maximum, and no choice between
// truth values, and a block holding one goes to the selection DAG from its start to there
// (a twelfth of all compile time went there): each is rewritten into what it takes, to the
// same values. Switches of a few cases become a chain of compares; longer ones (a function's
// shared way back) stay, as a chain of them would cost the code generator more than the DAG.
void prepare_for_fast_selector(llvm::Function& f) {
    constexpr unsigned FEW_CASES = 4;
    std::vector<llvm::SwitchInst*> switches;
    std::vector<llvm::Instruction*> others;
    for (llvm::BasicBlock& bb : f)
        for (llvm::Instruction& i : bb) {
            if (auto* sw = llvm::dyn_cast<llvm::SwitchInst>(&i)) {
                if (sw->getNumCases() <= FEW_CASES) switches.push_back(sw);
            } else if (llvm::isa<llvm::MinMaxIntrinsic>(&i)) {
                others.push_back(&i);
            } else if (auto* sel = llvm::dyn_cast<llvm::SelectInst>(&i); sel && sel->getType()->isIntegerTy(1)) {
                others.push_back(&i);
            }
        }
    llvm::IRBuilder<> b(f.getContext());
    for (llvm::Instruction* i : others) {
        b.SetInsertPoint(i);
        llvm::Value* v = nullptr;
        if (auto* sel = llvm::dyn_cast<llvm::SelectInst>(i)) {
            llvm::Value* c = sel->getCondition();
            llvm::Value* t = sel->getTrueValue();
            llvm::Value* e = sel->getFalseValue();
            if (const auto* k = llvm::dyn_cast<llvm::ConstantInt>(t); k && k->isOne()) {
                v = b.CreateOr(c, e);
            } else if (const auto* k = llvm::dyn_cast<llvm::ConstantInt>(e); k && k->isZero()) {
                v = b.CreateAnd(c, t);
            } else {
                v = b.CreateOr(b.CreateAnd(c, t), b.CreateAnd(b.CreateNot(c), e));
            }
        } else {
            auto* m = llvm::cast<llvm::MinMaxIntrinsic>(i);
            v = b.CreateSelect(b.CreateICmp(m->getPredicate(), m->getLHS(), m->getRHS()), m->getLHS(), m->getRHS());
        }
        i->replaceAllUsesWith(v);
        i->eraseFromParent();
    }
    for (llvm::SwitchInst* sw : switches) {
        llvm::BasicBlock* from = sw->getParent();
        llvm::Value* value = sw->getCondition();
        // Each successor's values for this block, taken before its edges move.
        std::vector<llvm::BasicBlock*> targets;
        for (llvm::BasicBlock* s : llvm::successors(from))
            if (std::find(targets.begin(), targets.end(), s) == targets.end()) targets.push_back(s);
        std::vector<std::pair<llvm::PHINode*, llvm::Value*>> incoming;
        for (llvm::BasicBlock* s : targets)
            for (llvm::PHINode& phi : s->phis()) {
                incoming.emplace_back(&phi, phi.getIncomingValueForBlock(from));
                while (phi.getBasicBlockIndex(from) >= 0) phi.removeIncomingValue(from, false);
            }
        std::vector<std::pair<llvm::ConstantInt*, llvm::BasicBlock*>> cases;
        for (const auto& c : sw->cases()) cases.emplace_back(c.getCaseValue(), c.getCaseSuccessor());
        llvm::BasicBlock* otherwise = sw->getDefaultDest();
        // The weights (successor 0 the default's) go on to the compares: the rare ways stay out
        // of line.
        std::vector<std::uint64_t> weights;
        for (unsigned k = 0; k <= cases.size(); ++k)
            if (const auto w = llvm::SwitchInstProfUpdateWrapper::getSuccessorWeight(*sw, k)) weights.push_back(*w);
        if (weights.size() != cases.size() + 1) weights.clear();
        sw->eraseFromParent();
        llvm::MDBuilder md(f.getContext());
        const auto clamp = [](std::uint64_t w) {
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(w, UINT32_MAX));
        };
        std::vector<std::pair<llvm::BasicBlock*, llvm::BasicBlock*>> edges;  // from, to
        llvm::BasicBlock* at = from;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const bool last = k + 1 == cases.size();
            llvm::BasicBlock* next =
                last ? otherwise : llvm::BasicBlock::Create(f.getContext(), "case.chain", &f, at->getNextNode());
            b.SetInsertPoint(at);
            auto* br = b.CreateCondBr(b.CreateICmpEQ(value, cases[k].first), cases[k].second, next);
            if (!weights.empty()) {
                std::uint64_t rest = weights[0];
                for (std::size_t j = k + 1; j < cases.size(); ++j) rest += weights[j + 1];
                br->setMetadata(llvm::LLVMContext::MD_prof, md.createBranchWeights(clamp(weights[k + 1]), clamp(rest)));
            }
            edges.emplace_back(at, cases[k].second);
            if (last) edges.emplace_back(at, otherwise);
            at = next;
        }
        if (cases.empty()) {
            b.SetInsertPoint(from);
            b.CreateBr(otherwise);
            edges.emplace_back(from, otherwise);
        }
        for (const auto& [phi, v] : incoming)
            for (const auto& [pred, to] : edges)
                if (to == phi->getParent()) phi->addIncoming(v, pred);
    }
}

// Where a loop's code starts decides much of a short loop's time: the processor fetches and
// predicts its way through aligned windows, and the code generator aligns a loop's blocks to 16
// bytes only, so the same loop ran up to a fifth slower or faster by where the code before it
// happened to end. A CASE in a loop (a jump through its table to one of its arms each pass) is
// the most sensitive: a state machine stepping every pass ran 0.92 against 0.80 ns a pass, the
// same instructions 16 bytes apart. The first block of each innermost loop that jumps through a
// table goes to the start of a 64-byte line (code is linked page-aligned), so where its arms lie
// follows from the loop's own code alone; the padding runs once, on the way in. Loops of plain
// statements start on a 32-byte boundary, the size of the blocks the processor fetches: of ten
// such loops, each measured at the four 16-byte places of a line, three ran 1.1 to 2.2 times as
// long 16 bytes past such a boundary as on one (an edge count over a bit word 1.45 against 1.07
// ns a pass, a running sum 1.48 against 0.66), and none ran more than 3 % faster there than at
// the better of the two places on one.
// Not on a 64-byte line: a loop over two arrays ran a sixth slower at the start of one.
// A loop that holds loops starts on a line too, so a nest lies the same against those blocks
// wherever the code before it ends: a loop over two arrays inside another, its top on the same
// place of its line each time, ran 5 % slower or not by where that code ended alone. On a line
// rather than a 32-byte boundary since the inner loops check their index range where they are
// entered: the same nest with a running sum ran a fifth faster so (0.85 against 1.09 ns a pass),
// the other nests as fast or faster.
class LoopsOnLines final : public llvm::MachineFunctionPass {
public:
    static char ID;
    LoopsOnLines() : llvm::MachineFunctionPass(ID) {}
    llvm::StringRef getPassName() const override { return "loops on fetch blocks"; }
    void getAnalysisUsage(llvm::AnalysisUsage& usage) const override {
        usage.addRequired<llvm::MachineLoopInfo>();
        usage.setPreservesAll();
        llvm::MachineFunctionPass::getAnalysisUsage(usage);
    }
    bool runOnMachineFunction(llvm::MachineFunction& mf) override {
        const llvm::Align line(64), block_size(32);
        const auto& loops = getAnalysis<llvm::MachineLoopInfo>();
        llvm::SmallPtrSet<const llvm::MachineLoop*, 16> seen;
        bool changed = false;
        // Blocks in the order they are laid out: a loop's first one met is its first in the code,
        // and that of every loop around it not met before.
        for (llvm::MachineBasicBlock& block : mf) {
            const llvm::MachineLoop* loop = loops.getLoopFor(&block);
            llvm::Align want(1);
            for (const llvm::MachineLoop* l = loop; l && seen.insert(l).second; l = l->getParentLoop())
                want = std::max(want, !l->isInnermost() || jumps_through_table(*l) ? line : block_size);
            if (block.getAlignment() < want) {
                block.setAlignment(want);
                changed = true;
            }
        }
        return changed;
    }

private:
    static bool jumps_through_table(const llvm::MachineLoop& loop) {
        for (const llvm::MachineBasicBlock* b : loop.blocks())
            for (const llvm::MachineInstr& i : b->terminators())
                if (i.isIndirectBranch()) return true;
        return false;
    }
};
char LoopsOnLines::ID = 0;

// The object of a module, as ORC's compiler makes it (the target's whole code generator, then its
// object writer), with the loops placed once the blocks are laid out.
llvm::Expected<std::unique_ptr<llvm::MemoryBuffer>> compile_object(llvm::TargetMachine& target, llvm::Module& m) {
    auto& machine = static_cast<llvm::LLVMTargetMachine&>(target);
    llvm::SmallVector<char, 0> bytes;
    {
        llvm::raw_svector_ostream out(bytes);
        llvm::legacy::PassManager passes;
        auto* info = new llvm::MachineModuleInfoWrapperPass(&machine);
        llvm::TargetPassConfig* config = machine.createPassConfig(passes);
        config->setDisableVerify(true);
        passes.add(config);
        passes.add(info);
        // Blocks are laid out only where the code is optimized: quick code has no layout to keep.
        if (machine.getOptLevel() != llvm::CodeGenOpt::None)
            config->insertPass(&llvm::MachineBlockPlacementID, llvm::IdentifyingPassPtr(new LoopsOnLines));
        if (config->addISelPasses())
            return llvm::make_error<llvm::StringError>("no instruction selector", llvm::inconvertibleErrorCode());
        config->addMachinePasses();
        config->setInitialized();
        if (machine.addAsmPrinter(passes, out, nullptr, llvm::CGFT_ObjectFile, info->getMMI().getContext()))
            return llvm::make_error<llvm::StringError>("no object writer", llvm::inconvertibleErrorCode());
        passes.add(llvm::createFreeMachineFunctionPass());
        passes.run(m);
    }
    return std::make_unique<llvm::SmallVectorMemoryBuffer>(std::move(bytes), "st-object", false);
}

// The code is compiled to an object here, by a target machine of the JIT's own settings, and the
// object linked into the JIT: the same object serves another process, which links it to its own
// addresses.
struct Jit {
    std::shared_ptr<llvm::orc::LLJIT> jit;
    std::unique_ptr<llvm::TargetMachine> machine;
    std::unordered_set<std::string> routines;  // the objects linked in, by their entry's name
};

// `fast_selector`: the fast instruction selector beside the optimizing register allocator and
// machine passes, about as good code as the selection DAG's for long routines in three quarters
// of the time; short ones, whose tight loops it serves worse, get the selection DAG's.
llvm::Expected<Jit> make_jit(llvm::CodeGenOpt::Level level, bool fast_selector) {
    auto machine = llvm::orc::JITTargetMachineBuilder::detectHost();
    if (!machine) return machine.takeError();
    machine->setCodeGenOptLevel(level);
    if (fast_selector) machine->getOptions().EnableFastISel = true;
    auto target = machine->createTargetMachine();
    if (!target) return target.takeError();
    auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(*machine)).create();
    if (!jit) return jit.takeError();
    // The C library's fmod, which a real MOD calls.
    auto process = llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess((*jit)->getDataLayout().getGlobalPrefix());
    if (!process) return process.takeError();
    (*jit)->getMainJITDylib().addGenerator(std::move(*process));
    Jit made;
    made.jit = std::move(*jit);
    made.machine = std::move(*target);
    return made;
}

std::string hex(llvm::ArrayRef<std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out;
}

// The code made in this process, by what it was made from: its lowering (with one name for every
// routine) and how it was compiled. The code stays in the JIT that made it, which the entries
// (and each load's NativeCode using it) keep alive past the compilers of the load it was made
// for. Made once and never destroyed, so no code goes while a program's last threads may run it
// at exit.
class CodeCache {
public:
    static CodeCache& instance() {
        static CodeCache* cache = new CodeCache;
        return *cache;
    }
    // `how`: the code generator's settings; `version`: the engine's.
    static std::string key(llvm::StringRef ir, const char* how, const char* version) {
        const std::array<std::uint8_t, 32> hash = llvm::SHA256::hash(llvm::arrayRefFromStringRef(ir));
        std::string key = std::string(how) + " " + ENGINE + " " + version + " " + std::to_string(ir.size()) + " ";
        key.append(reinterpret_cast<const char*>(hash.data()), hash.size());
        return key;
    }
    // The code and what keeps it, if made before (and, when interim, still kept by its loads).
    bool find(const std::string& key, NativeEntry& entry, std::shared_ptr<llvm::orc::LLJIT>& jit) {
        std::lock_guard lock(_mutex);
        const auto it = _code.find(key);
        if (it == _code.end()) return false;
        jit = it->second.jit ? it->second.jit : it->second.interim.lock();
        if (!jit) {
            _code.erase(it);
            return false;
        }
        it->second.used = ++_uses;
        entry = it->second.entry;
        return true;
    }
    // `interim`: code that gives way to optimized code, found again only while a load still keeps
    // it (its JIT goes once the last code in it gave way).
    void add(const std::string& key, NativeEntry entry, std::shared_ptr<llvm::orc::LLJIT> jit, bool interim) {
        std::lock_guard lock(_mutex);
        Code& code = _code[key];
        code = {entry, interim ? nullptr : jit, jit, ++_uses};
        if (_code.size() <= LIMIT) return;
        auto oldest = _code.begin();
        for (auto it = _code.begin(); it != _code.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        _code.erase(oldest);
    }

private:
    // The code's own version beside LLVM's: code of another lowering is never taken.
    static constexpr const char* ENGINE = "velquor-st-jit-16 llvm-" LLVM_VERSION_STRING;
    static constexpr std::size_t LIMIT = 4096;
    struct Code {
        NativeEntry entry;
        std::shared_ptr<llvm::orc::LLJIT> jit;
        std::weak_ptr<llvm::orc::LLJIT> interim;
        std::uint64_t used;
    };
    std::mutex _mutex;
    std::unordered_map<std::string, Code> _code;
    std::uint64_t _uses = 0;
};

struct Making;

// A piece of a long routine waiting to be made: its statements, and where in the table of the
// function that calls it its code and its table go.
struct PieceJob {
    Making* making;
    std::span<const Stmt> stmts;
    std::size_t parent;
    std::size_t entry;
};

// The pieces waiting, for every compile thread of the process: the thread making a routine makes
// its pieces, and so does each compile thread that has nothing of its own to do.
class PiecePool {
public:
    static PiecePool& instance() {
        static PiecePool* pool = new PiecePool;
        return *pool;
    }
    void add(const std::vector<PieceJob>& jobs) {
        if (jobs.empty()) return;
        {
            std::lock_guard lock(_mutex);
            _jobs.insert(_jobs.end(), jobs.begin(), jobs.end());
        }
        _added.notify_all();
    }
    // A piece of `making`'s, at once, if one waits.
    std::optional<PieceJob> take_own(const Making* making) {
        std::lock_guard lock(_mutex);
        for (auto it = _jobs.begin(); it != _jobs.end(); ++it)
            if (it->making == making) {
                const PieceJob job = *it;
                _jobs.erase(it);
                return job;
            }
        return std::nullopt;
    }
    // Any piece, waiting up to `wait` for one.
    std::optional<PieceJob> take_any(std::chrono::milliseconds wait) {
        std::unique_lock lock(_mutex);
        if (!_added.wait_for(lock, wait, [this] { return !_jobs.empty(); })) return std::nullopt;
        const PieceJob job = _jobs.front();
        _jobs.pop_front();
        return job;
    }

private:
    std::mutex _mutex;
    std::condition_variable _added;
    std::deque<PieceJob> _jobs;
};

// What the code of one function came to: its entry, the JIT that holds it, and whether it was
// made for an earlier load, taken from the store or compiled now.
struct Made {
    NativeEntry entry = nullptr;
    std::shared_ptr<llvm::orc::LLJIT> jit;
    bool reused = false, stored = false, compiled = false;
};

// One routine whose pieces are being made, on the stack of the thread making it, which returns
// once none is left: the tables of its functions (the routine's first) and their code.
struct Making {
    Making(const NativePlan& p, const NativeHelpers& helpers, bool q, bool found)
        : plan(p), h(helpers), quick(q), found_only(found) {}
    const NativePlan& plan;
    const NativeHelpers& h;
    bool quick, found_only;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<const void*>> tables;
    // Each piece made: its table's index, and its caller's table and entry there.
    struct Link {
        std::size_t table, caller, entry;
        NativeEntry code;
    };
    std::vector<Link> links;
    std::vector<Made> made;
    std::size_t pending = 0;  // pieces handed out and not made yet
    std::uint64_t finished = 0;
    bool failed = false;
    std::string error;
};

// What keeps a routine made of pieces: the JITs its functions lie in (those of other compilers
// too, made for an earlier load or by another thread).
struct PiecedCode {
    std::vector<std::shared_ptr<llvm::orc::LLJIT>> jits;
};

// The tables of a routine's functions as one, in the order they run (a function's table, then
// those of its pieces in turn): scattered over the heap, a long routine's pieces ran some 6 %
// slower. Each caller's entries get its pieces' code and where their tables begin.
std::vector<const void*> one_table(const Making& making) {
    std::vector<std::vector<const Making::Link*>> pieces(making.tables.size());
    for (const Making::Link& link : making.links) pieces[link.caller].push_back(&link);
    for (auto& list : pieces)
        std::sort(list.begin(), list.end(), [](const auto* a, const auto* b) { return a->entry < b->entry; });
    std::vector<std::size_t> at(making.tables.size(), 0);
    std::vector<const void*> out;
    std::vector<std::size_t> stack = {0};
    while (!stack.empty()) {
        const std::size_t t = stack.back();
        stack.pop_back();
        at[t] = out.size();
        out.insert(out.end(), making.tables[t].begin(), making.tables[t].end());
        for (auto it = pieces[t].rbegin(); it != pieces[t].rend(); ++it) stack.push_back((*it)->table);
    }
    for (const Making::Link& link : making.links) {
        out[at[link.caller] + link.entry] = reinterpret_cast<const void*>(link.code);
        out[at[link.caller] + link.entry + 1] = out.data() + at[link.table];
    }
    return out;
}

// One compile thread's JITs: their own target machines and sessions, so threads share nothing
// but the plans they read. Quick code is the unoptimizing code generator's, in a fifth of the
// time; optimized code (the routines each scan runs, made once every routine has its quick
// code) runs three times as fast.
class LlvmCompiler final : public NativeCompiler {
public:
    explicit LlvmCompiler(const NativeHelpers& helpers) : _h(helpers) {}

    NativeCode compile(const NativePlan& plan, bool quick, std::string& error) override {
        return made_one_at_a_time(plan, quick, false, error);
    }

    NativeCode find_optimized(const NativePlan& plan, std::string& error) override {
        return made_one_at_a_time(plan, false, true, error);
    }

    bool help(std::chrono::milliseconds wait) override {
        const std::optional<PieceJob> job = PiecePool::instance().take_any(wait);
        if (!job) return false;
        make_piece(*job);
        return true;
    }

private:
    NativeCode made_one_at_a_time(const NativePlan& plan, bool quick, bool found_only, std::string& error) {
        // A routine of thousands of statements is made of many pieces, each taking tens of
        // megabytes while it is made, most of it the code generator's: one such routine is made
        // at a time, its pieces on every compile thread free for them (a thread waiting for its
        // turn makes pieces meanwhile), and what they took is handed back to the system once it
        // is done (each thread's heap would otherwise keep it for that thread alone).
        const bool large = plan.fallbacks.size() >= LARGE;
        std::unique_lock<std::mutex> one_at_a_time(large_routines(), std::defer_lock);
        if (large)
            while (!one_at_a_time.try_lock()) help(std::chrono::milliseconds(2));
        NativeCode code = make(plan, quick, found_only, error);
        if (large && !code.reused) ::malloc_trim(0);
        return code;
    }

    // Routines of at least so many statements are made one at a time.
    static constexpr std::size_t LARGE = 500;
    static std::mutex& large_routines() {
        static std::mutex* m = new std::mutex;
        return *m;
    }

    // `found_only`: the code only where it is made already or stored, none otherwise.
    NativeCode make(const NativePlan& plan, bool quick, bool found_only, std::string& error) {
        NodeTable table;
        const Made routine =
            emit(plan, _h, quick, found_only, table, true, [](IrLowering& l) { return l.run(NAME); }, error);
        if (!routine.entry) return {};
        NativeCode code;
        code.entry = routine.entry;
        if (table.pieces.empty()) {
            code.nodes = std::move(table.entries);
            code.owner = routine.jit;
            code.reused = routine.reused;
            code.stored = routine.stored;
            code.compiled = routine.compiled;
            return code;
        }
        // The pieces the function hands statements to, and those they hand more on to as they
        // are lowered, each made (and its IR gone) by whichever thread takes it.
        Making making(plan, _h, quick, found_only);
        making.made.push_back(routine);
        making.tables.push_back(std::move(table.entries));
        hand_out(making, table, 0);
        for (;;) {
            while (const std::optional<PieceJob> job = PiecePool::instance().take_own(&making)) make_piece(*job);
            std::unique_lock lock(making.mutex);
            if (making.pending == 0) break;
            const std::uint64_t seen = making.finished;
            making.changed.wait(lock, [&] { return making.pending == 0 || making.finished != seen; });
        }
        if (making.failed) {
            error = making.error;
            return {};
        }
        code.nodes = one_table(making);
        code.pieces = making.made.size() - 1;
        auto kept = std::make_shared<PiecedCode>();
        code.reused = true;
        for (const Made& m : making.made) {
            if (std::find(kept->jits.begin(), kept->jits.end(), m.jit) == kept->jits.end()) kept->jits.push_back(m.jit);
            code.reused = code.reused && m.reused;
            code.stored = code.stored || m.stored;
            code.compiled = code.compiled || m.compiled;
        }
        code.stored = code.stored && !code.compiled;
        code.owner = std::move(kept);
        return code;
    }

    // The pieces `table` (the function whose table is `making.tables[at]`) hands statements to,
    // for any thread to make. With `making`'s lock held, or before any piece is out.
    static std::vector<PieceJob> pieces_of(Making& making, const NodeTable& table, std::size_t at) {
        std::vector<PieceJob> jobs;
        for (const NodeTable::Piece& piece : table.pieces) jobs.push_back({&making, piece.stmts, at, piece.entry});
        making.pending += jobs.size();
        return jobs;
    }
    static void hand_out(Making& making, const NodeTable& table, std::size_t at) {
        PiecePool::instance().add(pieces_of(making, table, at));
    }

    // One piece, on this thread's JITs: its code and table go to the function that calls it, the
    // pieces it hands on to the pool.
    void make_piece(const PieceJob& job) {
        Making& making = *job.making;
        // Counted off however this ends, under the lock: the thread making the routine may return
        // the moment it sees the count at nought.
        struct Finished {
            Making& making;
            ~Finished() {
                std::lock_guard lock(making.mutex);
                --making.pending;
                ++making.finished;
                making.changed.notify_all();
            }
        } finished{making};
        NodeTable table;
        Made made;
        std::string error;
        bool skip = false;
        {
            std::lock_guard lock(making.mutex);
            skip = making.failed;
        }
        if (!skip && making.plan.given_up()) error = "given up";
        else if (!skip) try {
                made = emit(making.plan, making.h, making.quick, making.found_only, table, false,
                            [&](IrLowering& l) { return l.run_piece(NAME, job.stmts); }, error);
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "unknown failure";
            }
        std::vector<PieceJob> more;
        {
            std::lock_guard lock(making.mutex);
            if (!made.entry) {
                if (!making.failed) making.error = error;
                making.failed = true;
            } else if (!making.failed) {
                making.tables.push_back(std::move(table.entries));
                making.links.push_back({making.tables.size() - 1, job.parent, job.entry, made.entry});
                making.made.push_back(made);
                more = pieces_of(making, table, making.tables.size() - 1);
            }
        }
        PiecePool::instance().add(more);
    }

    // The name of every function before its key names it.
    static constexpr const char* NAME = "st_routine";

    // The code of the one function `lower` makes, in a module and a context of its own, which go
    // once it is made. `may_be_short`: a function of few instructions gets the selection DAG's
    // code (a piece never does: it is part of a long routine).
    template <class Lower>
    Made emit(const NativePlan& plan, const NativeHelpers& h, bool quick, bool found_only, NodeTable& table,
              bool may_be_short, Lower lower, std::string& error) {
        // Quick code that gives way to optimized code lies in a JIT of its own, which goes once
        // all of it gave way.
        Kind kind = quick ? (plan.interim ? Kind::Interim : Kind::Quick) : Kind::Long;
        Jit* jit = jit_for(kind, error);
        if (!jit) return {};
        auto context = std::make_unique<llvm::LLVMContext>();
        // Names of values only cost: every pass keeps them, the key's bitcode carries them.
        context->setDiscardValueNames(true);
        auto module = std::make_unique<llvm::Module>(NAME, *context);
        module->setDataLayout(jit->jit->getDataLayout());
        module->setTargetTriple(jit->jit->getTargetTriple().str());
        IrLowering lowering(*context, *module, plan, h, quick, table);
        llvm::Function* f = lower(lowering);
        const bool small = may_be_short && !quick && module->getInstructionCount() < SMALL;
        if (small) lowering.tell_slots_apart();
        if (small && !(jit = jit_for(kind = Kind::Short, error))) return {};
        std::string key;
        {
            // The lowering as bitcode: as exact as its text, in a fraction of the time.
            llvm::SmallVector<char, 0> bits;
            llvm::raw_svector_ostream ir(bits);
            llvm::WriteBitcodeToFile(*module, ir);
            key = CodeCache::key(llvm::StringRef(bits.data(), bits.size()), quick ? "q" : small ? "s" : "o", h.engine_version);
        }
        Made made;
        if (CodeCache::instance().find(key, made.entry, made.jit)) {
            made.reused = true;
            return made;
        }
        // One name for one code: an object stored by another process has the entry this one
        // looks up.
        const std::string symbol = "st_" + hex(llvm::SHA256::hash(llvm::arrayRefFromStringRef(key))).substr(0, 32);
        f->setName(symbol);
        std::string stored;
        if (h.load_object && h.load_object(key, stored)) {
            if (link(*jit, symbol, llvm::MemoryBuffer::getMemBufferCopy(stored), made, error)) {
                made.stored = true;
                CodeCache::instance().add(key, made.entry, made.jit, kind == Kind::Interim);
                return made;
            }
            // Checked, yet not linked: made again, in a JIT of its own.
            _jits[static_cast<int>(kind)] = {};
            error.clear();
            if (found_only) return {};
            if (!(jit = jit_for(kind, error))) return {};
        }
        if (found_only) return {};
        // Checked only where it is compiled: code found again was made from this very module,
        // checked when it was compiled.
        std::string problems;
        llvm::raw_string_ostream out(problems);
        if (llvm::verifyModule(*module, &out)) {
            // Never expected: the routine stays interpreted, and the log says why.
            error = out.str();
            return {};
        }
        if (plan.given_up()) return {};
        optimize(*module, quick, small, plan);
        // Nor is code of passes left out made, stored or run.
        if (plan.given_up()) return {};
        if (!small) prepare_for_fast_selector(*f);
        auto object = compile_object(*jit->machine, *module);
        // The IR goes before the object is stored and linked: the threads' peaks add up less.
        module.reset();
        context.reset();
        if (!object) {
            error = text_of(object.takeError());
            return {};
        }
        if (h.save_object) h.save_object(key, std::string_view((*object)->getBufferStart(), (*object)->getBufferSize()));
        if (!link(*jit, symbol, std::move(*object), made, error)) return {};
        made.compiled = true;
        CodeCache::instance().add(key, made.entry, made.jit, kind == Kind::Interim);
        return made;
    }

    // Links `object` into the JIT (what it names of the C library resolved in this process) and
    // looks its entry up.
    static bool link(Jit& jit, const std::string& symbol, std::unique_ptr<llvm::MemoryBuffer> object, Made& made,
                     std::string& error) {
        // The same code again after the process-wide cache let it go: it is in this JIT already.
        if (jit.routines.insert(symbol).second)
            if (llvm::Error e = jit.jit->addObjectFile(std::move(object))) {
                error = text_of(std::move(e));
                return false;
            }
        auto address = jit.jit->lookup(symbol);
        if (!address) {
            error = text_of(address.takeError());
            return false;
        }
        made.entry = address->toPtr<NativeEntry>();
        made.jit = jit.jit;
        return true;
    }

    // Optimized code of a routine lowered to fewer instructions is the selection DAG's (and gets
    // the instruction combiner and GVN). The count takes in the rare ways too: each loop's stop
    // request and pass cap add some 25 instructions and every routine's entry 20, none of them run
    // in a pass, so a PID over 16 REAL arrays in four loops (about 2,500) went over at 2,500 and
    // ran a sixth slower for code it never runs. A plant's long routine, made of pieces, stays
    // well above (near 2,950).
    static constexpr unsigned SMALL = 2800;
    enum class Kind { Quick, Long, Short, Interim };
    Jit* jit_for(Kind kind, std::string& error) {
        Jit& jit = _jits[static_cast<int>(kind)];
        if (!jit.jit) {
            const bool quick = kind == Kind::Quick || kind == Kind::Interim;
            auto made = make_jit(quick ? llvm::CodeGenOpt::None : llvm::CodeGenOpt::Less, kind == Kind::Long);
            if (!made) {
                error = text_of(made.takeError());
                return nullptr;
            }
            jit = std::move(*made);
        }
        return &jit;
    }

    const NativeHelpers& _h;
    Jit _jits[4];
};

// What LLVM keeps for the whole process is made by the first compiler, which the tier makes
// before its compile threads start: the native target, and the list of loaded libraries with
// its lock that every JIT's search of the program's symbols goes through. LLVM makes the list
// on first use, and a thread checker cannot see that two threads reaching it first are kept
// apart inside LLVM.
NativeCompiler* make_compiler(const NativeHelpers& helpers) {
    static std::once_flag process_state;
    std::call_once(process_state, [] {
        llvm::InitializeNativeTarget();
        llvm::InitializeNativeTargetAsmPrinter();
        llvm::sys::DynamicLibrary::LoadLibraryPermanently(nullptr);
        // The code generator's constant hoisting places each 64-bit constant (a helper's
        // address) by the frequencies of every block that uses it, keeping for each block of
        // the dominator tree the set below it: memory of the square of a routine's statements,
        // gigabytes for a plant's I/O mapping. Left out, a constant is made where it is used,
        // which is where hoisting put those of the slow blocks anyway. LLVM has the switch for
        // the whole process only; it is set before any code is made.
        const auto& options = llvm::cl::getRegisteredOptions();
        if (const auto it = options.find("disable-constant-hoisting"); it != options.end())
            static_cast<llvm::cl::opt<bool>*>(it->second)->setValue(true);
        // A loop's rare ways (the stop request and the run's cap, past a pass; a check that gives
        // way) are laid out after the function, not between the loop's blocks: laid out among
        // them, they cost a long loop of plain statements an extra jump every pass (a third of
        // the time of a CASE machine over a REAL). Without profile data the code generator keeps
        // a loop's blocks together unless told so.
        if (const auto it = options.find("force-loop-cold-block"); it != options.end())
            static_cast<llvm::cl::opt<bool>*>(it->second)->setValue(true);
        // Only the ways marked rare (about one pass in a million): left at its default (a fifth
        // of the loop's passes), the arms of a CASE in a loop go out too, and a CASE machine over
        // integers pays the jumps instead.
        if (const auto it = options.find("loop-to-cold-block-ratio"); it != options.end())
            static_cast<llvm::cl::opt<unsigned>*>(it->second)->setValue(1u << 16);
    });
    return new LlvmCompiler(helpers);
}

}  // namespace

}  // namespace velquor::logic

// What this module was built against: the engine takes it only where its own is the same.
extern "C" __attribute__((visibility("default"))) std::uint64_t velquor_st_jit_interface() {
    return velquor::logic::native_interface();
}

// The module's entry, looked up by the engine when it loads the module: a compiler that the
// caller owns, or nullptr with `error` set.
extern "C" __attribute__((visibility("default"))) velquor::logic::NativeCompiler* velquor_st_jit_compiler(
    const velquor::logic::NativeHelpers& helpers, std::string& error) {
    try {
        return velquor::logic::make_compiler(helpers);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown failure";
    }
    return nullptr;
}
