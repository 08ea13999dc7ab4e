#pragma once
// The bounds on one evaluation of an administration script: the package
// comes from the network and runs in the client (often as root), so neither
// a mistake nor a hostile script may hang the desktop, chain boxes without
// end or take the machine's memory. An evaluation is the script's set-up,
// one control callback, one reply, or the evaluation of a callback's name.
// Past a bound the evaluation ends with a script error; the engine and the
// dialog stay usable for the next one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace harlune::script {
class Interpreter;
}

class EvaluationLimits {
public:
    // Loop steps and calls: administration scripts fill a few dozen controls
    // and parse short replies in thousands of steps; ten million is far
    // beyond that and still ends a runaway loop within seconds.
    static constexpr uint64_t STEP_LIMIT = 10'000'000;
    // Running time of the script itself (time in a prompt, box or file
    // dialog that it opened does not count): long enough for any real work,
    // short enough that a hung script gives the desktop back.
    static constexpr std::chrono::milliseconds TIME_BUDGET{10'000};
    // Prompts and message boxes: a dialog asks a handful of questions after
    // each thing the user does; more than twenty between two of the user's
    // actions is a script (or a hub's chain of replies) chaining boxes. The
    // count is the dialog's, not an evaluation's: a reply handled while a
    // box is open draws on the same count.
    static constexpr int PROMPT_LIMIT = 20;
    // String and container contents held by the engine's values: packages
    // handle configuration texts of kilobytes; 256 MiB leaves room for large
    // files read through GetFileData and stops a doubling string long before
    // the machine runs short.
    static constexpr size_t MEMORY_LIMIT = 256u * 1024u * 1024u;

    struct Bounds {
        uint64_t steps = STEP_LIMIT;
        std::chrono::milliseconds time = TIME_BUDGET;
        int prompts = PROMPT_LIMIT;
        size_t memory = MEMORY_LIMIT;
    };

    // Installs the bounds on the engine's interpreter (which must outlive
    // this object's use, and this object the interpreter's evaluations).
    explicit EvaluationLimits(harlune::script::Interpreter& interpreter);
    EvaluationLimits(harlune::script::Interpreter& interpreter, Bounds bounds);
    ~EvaluationLimits();
    EvaluationLimits(const EvaluationLimits&) = delete;
    EvaluationLimits& operator=(const EvaluationLimits&) = delete;

    // One evaluation from the host, for its lifetime. An evaluation that
    // starts inside another (a reply handled while the script's prompt is
    // open) has a clock of its own; the outer one's stands meanwhile.
    class Evaluation {
    public:
        explicit Evaluation(EvaluationLimits& limits);
        ~Evaluation();
        Evaluation(const Evaluation&) = delete;
        Evaluation& operator=(const Evaluation&) = delete;

    private:
        EvaluationLimits& limits;
    };

    // One prompt or message box opened by the script, for its lifetime:
    // counted against the prompt bound (throws an EvalError past it, before
    // anything is shown) and its time kept off the script's clock. When the
    // last open prompt ends, afterPrompts is called.
    class Prompt {
    public:
        explicit Prompt(EvaluationLimits& limits);
        ~Prompt();
        Prompt(const Prompt&) = delete;
        Prompt& operator=(const Prompt&) = delete;

    private:
        EvaluationLimits& limits;
        size_t frame = 0;
        bool counted = false;
    };

    // The user worked the dialog: the prompt count starts again.
    void renewPrompts() { promptsShown = 0; }
    // Whether a prompt of the script is open (in any evaluation).
    bool promptOpen() const { return openPrompts > 0; }
    // Called (when set) as the last open prompt ends; it must not throw.
    std::function<void()> afterPrompts;

    // Throws an EvalError when the running evaluation has used its time.
    void checkTime();
    // Bytes the engine's values may still take.
    size_t memoryLeft() const;
    const Bounds& bounds() const { return bound; }

private:
    using Clock = std::chrono::steady_clock;
    struct Frame {
        Clock::time_point start;
        Clock::duration paused{0};
        Clock::time_point pauseStart;
        int openPrompts = 0;
    };
    harlune::script::Interpreter& in;
    Bounds bound;
    std::vector<Frame> frames;
    int promptsShown = 0;
    int openPrompts = 0;
};
