// command_shell/arith.cpp: the evaluator of arithmetic expansion: integers
// of long's width that wrap instead of overflowing, C's operators and
// precedence (without sizeof), variables by name.
#include "command_shell/arith.h"

#ifdef VARNELT_SHELL_ARITH
#include "command_shell/shell.h"

#include <limits.h>
#include <string.h>

namespace {
enum : uint8_t {
    K_END, K_NUMBER, K_NAME, K_LPAREN, K_RPAREN, K_QUESTION, K_COLON, K_COMMA, K_NOT, K_TILDE,
    K_BINARY,                // op says which; + and - are also the unary signs
    K_ASSIGN,                // op is the compound's binary operator, or O_NONE for =
};
enum : uint8_t {
    O_NONE, O_MUL, O_DIV, O_MOD, O_ADD, O_SUB, O_SHL, O_SHR, O_LT, O_LE, O_GT, O_GE, O_EQ, O_NE,
    O_BITAND, O_BITXOR, O_BITOR, O_AND, O_OR,
};
// Binding strength by operator; higher binds tighter.
constexpr uint8_t precedence[] = {0, 10, 10, 10, 9, 9, 8, 8, 7, 7, 7, 7, 6, 6, 5, 4, 3, 2, 1};

struct operator_text {
    char text[4];
    uint8_t kind, op;
};
// Longest first: the lexer takes the first that matches.
constexpr operator_text operators[] = {
    {"<<=", K_ASSIGN, O_SHL}, {">>=", K_ASSIGN, O_SHR},
    {"<<", K_BINARY, O_SHL}, {">>", K_BINARY, O_SHR}, {"<=", K_BINARY, O_LE},
    {">=", K_BINARY, O_GE}, {"==", K_BINARY, O_EQ}, {"!=", K_BINARY, O_NE},
    {"&&", K_BINARY, O_AND}, {"||", K_BINARY, O_OR}, {"*=", K_ASSIGN, O_MUL},
    {"/=", K_ASSIGN, O_DIV}, {"%=", K_ASSIGN, O_MOD}, {"+=", K_ASSIGN, O_ADD},
    {"-=", K_ASSIGN, O_SUB}, {"&=", K_ASSIGN, O_BITAND}, {"^=", K_ASSIGN, O_BITXOR},
    {"|=", K_ASSIGN, O_BITOR},
    {"*", K_BINARY, O_MUL}, {"/", K_BINARY, O_DIV}, {"%", K_BINARY, O_MOD},
    {"+", K_BINARY, O_ADD}, {"-", K_BINARY, O_SUB}, {"<", K_BINARY, O_LT},
    {">", K_BINARY, O_GT}, {"&", K_BINARY, O_BITAND}, {"^", K_BINARY, O_BITXOR},
    {"|", K_BINARY, O_BITOR}, {"=", K_ASSIGN, O_NONE}, {"!", K_NOT, 0}, {"~", K_TILDE, 0},
    {"?", K_QUESTION, 0}, {":", K_COLON, 0}, {"(", K_LPAREN, 0}, {")", K_RPAREN, 0},
    {",", K_COMMA, 0},
};

// The expression is copied here first: it must not live on the shell
// stack, and names are cut out of it in place for the variable table.
struct arith_state {
    char *buffer;
    size_t room;
    const char *p, *end;     // the text after the current token
    uint8_t kind, op;
    long number;
    char *name;
    size_t name_length;
};
constinit arith_state arith{};

[[noreturn]] void bad_expression()
{
    shell_error("arithmetic syntax error");
}

unsigned digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z')
        return (c | 0x20) - 'a' + 10;
    return c == '_' ? 36 : 99;
}

bool is_name_start(char c)
{
    return c == '_' || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// An integer constant at p: decimal, octal after a leading 0, hexadecimal
// after 0x or 0X; a value past the width wraps. Returns its end, or null
// when it is malformed (a digit beyond the base, a letter stuck to it).
const char *scan_constant(const char *p, const char *end, unsigned long *value)
{
    unsigned base = 10;
    if (*p == '0') {
        base = 8;
        if (end - p > 1 && (p[1] | 0x20) == 'x') {
            base = 16;
            p += 2;
            if (p == end || digit_value(*p) >= 16)
                return nullptr;
        }
    }
    unsigned long v = 0;
    for (; p < end; ++p) {
        unsigned d = digit_value(*p);
        if (d >= base) {
            if (d <= 36)
                return nullptr;
            break;
        }
        v = v * base + d;
    }
    *value = v;
    return p;
}

void next_token()
{
    const char *p = arith.p;
    while (p < arith.end && (*p == ' ' || *p == '\t' || *p == '\n'))
        ++p;
    if (p == arith.end) {
        arith.kind = K_END;
    } else if (*p >= '0' && *p <= '9') {
        unsigned long v;
        p = scan_constant(p, arith.end, &v);
        if (!p)
            bad_expression();
        arith.kind = K_NUMBER;
        arith.number = static_cast<long>(v);
    } else if (is_name_start(*p)) {
        arith.kind = K_NAME;
        arith.name = const_cast<char *>(p);
        while (p < arith.end && digit_value(*p) <= 36)
            ++p;
        arith.name_length = p - arith.name;
    } else {
        const operator_text *o = operators;
        for (; o != operators + sizeof operators / sizeof *operators; ++o) {
            size_t n = strlen(o->text);
            if (static_cast<size_t>(arith.end - p) >= n && !memcmp(p, o->text, n))
                break;
        }
        if (o == operators + sizeof operators / sizeof *operators)
            bad_expression();
        arith.kind = o->kind;
        arith.op = o->op;
        p += strlen(o->text);
    }
    arith.p = p;
}

void expect(uint8_t kind)
{
    if (arith.kind != kind)
        bad_expression();
    next_token();
}

long apply(uint8_t op, long a, long b)
{
    // Unsigned arithmetic wraps where the signed kind would overflow.
    unsigned long ua = static_cast<unsigned long>(a), ub = static_cast<unsigned long>(b);
    constexpr unsigned long shift_mask = sizeof(long) * CHAR_BIT - 1;
    switch (op) {
    case O_MUL: return static_cast<long>(ua * ub);
    case O_DIV:
    case O_MOD:
        if (b == 0)
            shell_error("divide by zero");
        if (b == -1)   // LONG_MIN / -1 traps on the machine
            return op == O_DIV ? static_cast<long>(0 - ua) : 0;
        return op == O_DIV ? a / b : a % b;
    case O_ADD: return static_cast<long>(ua + ub);
    case O_SUB: return static_cast<long>(ua - ub);
    case O_SHL: return static_cast<long>(ua << (ub & shift_mask));
    case O_SHR: return a >> (ub & shift_mask);
    case O_LT: return a < b;
    case O_LE: return a <= b;
    case O_GT: return a > b;
    case O_GE: return a >= b;
    case O_EQ: return a == b;
    case O_NE: return a != b;
    case O_BITAND: return a & b;
    case O_BITXOR: return a ^ b;
    case O_BITOR: return a | b;
    default: return 0;
    }
}

// The variable's value, looked up with the name cut out of the buffer for
// the moment; the assignments of the command being expanded come first.
const char *name_value(char *name, size_t length)
{
    for (int i = expanding_assignment_count; i-- > 0;) {
        const char *t = expanding_assignments[i];
        if (!strncmp(t, name, length) && t[length] == '=')
            return t + length + 1;
    }
    char saved = name[length];
    name[length] = 0;
    const char *value = variable_value(name);
    name[length] = saved;
    return value;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// A variable holds a number, optionally signed and between blanks; unset
// or empty is 0. Anything else (an expression too) is refused.
long variable_number(char *name, size_t length)
{
    const char *value = name_value(name, length);
    if (!value) {
        if (option_on(OPTION_nounset))
            shell_error("%.*s: parameter not set", static_cast<int>(length), name);
        return 0;
    }
    const char *p = value, *end = value + strlen(value);
    while (p < end && is_blank(*p))
        ++p;
    if (p == end)
        return 0;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    unsigned long v = 0;
    const char *q = p < end && *p >= '0' && *p <= '9' ? scan_constant(p, end, &v) : nullptr;
    while (q && q < end && is_blank(*q))
        ++q;
    if (q != end)
        shell_error("Illegal number: %s", value);
    return static_cast<long>(negative ? 0 - v : v);
}

void store_variable(char *name, size_t length, long value)
{
    char number[24];
    snprintf(number, sizeof number, "%ld", value);
    char saved = name[length];
    name[length] = 0;
    assign_var(name, number, 0);
    name[length] = saved;
}

long parse_comma(bool eval);

// The current token is + or - and the same sign follows at once.
bool doubled_sign()
{
    return arith.kind == K_BINARY && (arith.op == O_ADD || arith.op == O_SUB)
           && arith.p < arith.end && *arith.p == (arith.op == O_ADD ? '+' : '-');
}

long parse_unary(bool eval)
{
    check_stack_depth();
    long v;
    switch (arith.kind) {
    case K_BINARY: {
        if (arith.op != O_ADD && arith.op != O_SUB)
            break;
        uint8_t sign = arith.op;
        if (doubled_sign()) {
            // "++name", "--name": the variable steps first; before anything
            // but a name the two are signs ("--1" is 1).
            const char *q = arith.p + 1;
            while (q < arith.end && is_blank(*q))
                ++q;
            if (q < arith.end && is_name_start(*q)) {
                arith.p = q;
                next_token();
                char *name = arith.name;
                size_t length = arith.name_length;
                next_token();
                if (!eval)
                    return 0;
                v = apply(sign, variable_number(name, length), 1);
                store_variable(name, length, v);
                return v;
            }
        }
        next_token();
        v = parse_unary(eval);
        return sign == O_SUB ? static_cast<long>(0 - static_cast<unsigned long>(v)) : v;
    }
    case K_NOT:
        next_token();
        return !parse_unary(eval);
    case K_TILDE:
        next_token();
        return ~parse_unary(eval);
    case K_NUMBER:
        v = arith.number;
        next_token();
        return v;
    case K_NAME: {
        char *name = arith.name;
        size_t length = arith.name_length;
        next_token();
        v = eval ? variable_number(name, length) : 0;
        if (doubled_sign()) {   // "name++", "name--": the old value
            uint8_t sign = arith.op;
            ++arith.p;
            next_token();
            if (eval)
                store_variable(name, length, apply(sign, v, 1));
        }
        return v;
    }
    case K_LPAREN:
        next_token();
        v = parse_comma(eval);
        expect(K_RPAREN);
        return v;
    default:
        break;
    }
    bad_expression();
}

// Operators binding at least as tightly as min_precedence, left to right;
// an operand that cannot matter (after 0 && or 1 ||) is parsed unevaluated.
long parse_binary(int min_precedence, bool eval)
{
    long left = parse_unary(eval);
    while (arith.kind == K_BINARY && precedence[arith.op] >= min_precedence) {
        uint8_t op = arith.op;
        next_token();
        if (op == O_AND || op == O_OR) {
            bool decided = op == O_AND ? !left : left != 0;
            long right = parse_binary(precedence[op] + 1, eval && !decided);
            left = op == O_AND ? (left && right) : (left || right);
            continue;
        }
        long right = parse_binary(precedence[op] + 1, eval);
        left = eval ? apply(op, left, right) : 0;
    }
    return left;
}

long parse_conditional(bool eval)
{
    long condition = parse_binary(1, eval);
    if (arith.kind != K_QUESTION)
        return condition;
    next_token();
    long chosen = parse_comma(eval && condition);
    expect(K_COLON);
    long other = parse_conditional(eval && !condition);
    return condition ? chosen : other;
}

long parse_assignment(bool eval)
{
    check_stack_depth();
    if (arith.kind == K_NAME) {
        arith_state at_name = arith;
        next_token();
        if (arith.kind == K_ASSIGN) {
            uint8_t op = arith.op;
            next_token();
            long value = parse_assignment(eval);
            if (!eval)
                return 0;
            if (op != O_NONE)
                value = apply(op, variable_number(at_name.name, at_name.name_length), value);
            store_variable(at_name.name, at_name.name_length, value);
            return value;
        }
        arith = at_name;
    }
    return parse_conditional(eval);
}

long parse_comma(bool eval)
{
    long v = parse_assignment(eval);
    while (arith.kind == K_COMMA) {
        next_token();
        v = parse_assignment(eval);
    }
    return v;
}
}  // namespace

long evaluate_arithmetic(const char *text, size_t length)
{
    if (length + 1 > arith.room) {
        arith.buffer = static_cast<char *>(shell_realloc(arith.buffer, length + 1));
        arith.room = length + 1;
    }
    memcpy(arith.buffer, text, length);
    arith.buffer[length] = 0;
    arith.p = arith.buffer;
    arith.end = arith.buffer + length;
    next_token();
    if (arith.kind == K_END)
        return 0;    // an empty expression is 0
    long v = parse_comma(true);
    if (arith.kind != K_END)
        bad_expression();
    return v;
}
#endif
