#pragma once
// Internal to the ST parser: the state one parse shares between the generated grammar and the
// lexer, and the values its rules hand upward. Not for use outside st_parser.cpp and the grammar.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "logic/st/st_ast.h"
#include "logic/st/st_lexer.h"
#include "logic/st/st_parse_error.h"

namespace velquor::logic::detail {

// Position of a grammar symbol: line and byte offset of its first token (the column follows from
// the offset when an error needs it).
struct SourcePos {
    int line = 0;
    std::uint32_t offset = 0;
};

// Bounds that keep the parser's stack, and the stack of anything that later walks the tree
// recursively, small: open constructs at one time (parentheses, brackets, call arguments, prefix
// operators, nested statements, nested array types), and the depth of an expression's tree
// (which also grows along a chain such as a OR b OR c ...).
inline constexpr int MAX_NESTING = 256;
inline constexpr int MAX_EXPR_DEPTH = 1024;

// A semantic value on the parser's stack. The stack copies values at every step, so they are
// kept trivially copyable: a token's text, a number, an expression depth, and a pointer to a heap
// object (an expression, a statement, a list ...; its type is fixed by the grammar symbol). The
// symbol on the stack owns that object: actions take it over, and the grammar's %destructor
// frees what is left when a parse is abandoned.
struct Sem {
    const char* text_data;
    std::uint32_t text_size;
    std::int32_t depth;
    union {
        void* ptr;
        std::int64_t number;  // array bounds and CASE labels, which own nothing
    };

    std::string_view text() const { return {text_data, text_size}; }
};
static_assert(std::is_trivially_copyable_v<Sem> && sizeof(Sem) <= 24);

// Takes the object out of a value (null stays null).
template <class T>
std::unique_ptr<T> take(Sem& value) {
    std::unique_ptr<T> owned(static_cast<T*>(value.ptr));
    value.ptr = nullptr;
    return owned;
}

// The object of a value, created empty on first use (lists start out as no object at all).
template <class T>
T& object(Sem& value) {
    if (!value.ptr) value.ptr = new T();
    return *static_cast<T*>(value.ptr);
}

using FbArg = std::pair<std::string, Expr>;

enum class BlockKind { Input, Output, InOut, Local };

// What a VAR... END_VAR block hands upward: its kind and its declarations.
struct VarBlock {
    BlockKind kind = BlockKind::Local;
    std::vector<VarDecl> decls;
};

// Heap nodes whose contents were moved on (an assignment's value, a statement appended to its
// list) are kept for the next node of their kind instead of being freed and allocated again.
template <class T>
class NodePool {
public:
    NodePool() { _free.reserve(CAPACITY); }
    ~NodePool() {
        for (T* node : _free) delete node;
    }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    template <class R>
    T* make(R&& record) {
        if (_free.empty()) return new T(std::forward<R>(record));
        T* node = _free.back();
        _free.pop_back();
        try {
            *node = std::forward<R>(record);
        } catch (...) {
            delete node;
            throw;
        }
        return node;
    }

    void recycle(T* node) noexcept {
        if (_free.size() < CAPACITY) _free.push_back(node);  // never reallocates
        else delete node;
    }

private:
    static constexpr std::size_t CAPACITY = 64;
    std::vector<T*> _free;
};

enum class Unit { Routine, Udt, FunctionBlock };

class StDriver {
public:
    StDriver(std::string_view source, Unit unit) : source(source), lexer(source), unit(unit) {
        // Offsets and line numbers are 32-bit.
        if (source.size() > 0x7FFFFFFF)
            throw ParseError(0, 0, "Source text too large (" + std::to_string(source.size()) + " bytes)");
    }

    SourcePos position_of(const Token& token) const {
        return SourcePos{token.line, static_cast<std::uint32_t>(token.text.data() - source.data())};
    }
    ParseError error_at(const SourcePos& at, std::string message) const {
        return ParseError(at.line, lexer.column_of(source.data() + at.offset), std::move(message));
    }

    std::string_view source;

    StLexer lexer;
    Unit unit;
    NodePool<Expr> expr_nodes;
    NodePool<Stmt> stmt_nodes;
    NodePool<std::vector<Stmt>> stmt_lists;
    NodePool<std::vector<Expr>> expr_lists;
    bool start_sent = false;

    // The last token the lexer gave and the last one before the end of the text.
    Token lookahead;
    std::optional<Token> last_real;

    RoutineAst routine;
    UdtDecl udt;
    FunctionBlockAst function_block;

    // A failure while building the tree: the first one is kept and raised once the whole source
    // has parsed, so that a syntax error anywhere wins over it.
    std::optional<ParseError> deferred;
    void defer(ParseError error) {
        if (!deferred) deferred.emplace(std::move(error));
    }

    void enter(const SourcePos& at) {
        if (++_nesting > MAX_NESTING)
            throw error_at(at, "Too deeply nested: more than " + std::to_string(MAX_NESTING) + " levels");
    }
    void leave() { --_nesting; }

    int check_depth(int depth, const SourcePos& at) const {
        if (depth > MAX_EXPR_DEPTH)
            throw error_at(at, "Expression too deep: more than " + std::to_string(MAX_EXPR_DEPTH) + " levels");
        return depth;
    }

private:
    int _nesting = 0;
};

}  // namespace velquor::logic::detail
