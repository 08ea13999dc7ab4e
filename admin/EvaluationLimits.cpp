/*
 * Holds script evaluations to step, memory, time and prompt bounds. The interpreter gets the first
 * two at construction, and its watchdog calls checkTime for the third. Evaluation objects stack
 * clock frames, the innermost at the back, and a Prompt pauses the frame it was opened in. The
 * prompt count is shared across frames until renewPrompts resets it.
 */
#include "admin/EvaluationLimits.h"

#include "admin/script/EvalError.h"
#include "admin/script/Interpreter.h"

#include <string>

using harlune::script::EvalError;

EvaluationLimits::EvaluationLimits(harlune::script::Interpreter& interpreter)
    : EvaluationLimits(interpreter, Bounds()) {}

EvaluationLimits::EvaluationLimits(harlune::script::Interpreter& interpreter, Bounds bounds)
    : in(interpreter), bound(bounds) {
    in.stepLimit = bound.steps;
    in.setMemoryLimit(bound.memory);
    in.watchdog = [this] { checkTime(); };
}

EvaluationLimits::~EvaluationLimits() { in.watchdog = nullptr; }

EvaluationLimits::Evaluation::Evaluation(EvaluationLimits& l) : limits(l) {
    Frame f;
    f.start = Clock::now();
    limits.frames.push_back(f);
}

EvaluationLimits::Evaluation::~Evaluation() { limits.frames.pop_back(); }

EvaluationLimits::Prompt::Prompt(EvaluationLimits& l) : limits(l) {
    if (limits.frames.empty())
        return;
    // An index, not a pointer: a nested evaluation may push a frame and move the vector's storage
    // while this prompt is open.
    frame = limits.frames.size() - 1;
    Frame& f = limits.frames[frame];
    // Tested before any count changes, because a constructor that throws gets no destructor call
    // to undo them.
    if (limits.promptsShown >= limits.bound.prompts)
        throw EvalError("Prompt limit exceeded: more than " + std::to_string(limits.bound.prompts) +
                        " prompts and message boxes since the dialog was last worked");
    ++limits.promptsShown;
    if (f.openPrompts++ == 0)
        f.pauseStart = Clock::now();
    ++limits.openPrompts;
    counted = true;
}

EvaluationLimits::Prompt::~Prompt() {
    if (!counted)
        return;
    if (frame < limits.frames.size()) {
        Frame& f = limits.frames[frame];
        if (--f.openPrompts == 0)
            f.paused += Clock::now() - f.pauseStart;
    }
    if (--limits.openPrompts == 0 && limits.afterPrompts)
        limits.afterPrompts();
}

void EvaluationLimits::checkTime() {
    if (frames.empty())
        return;
    const Frame& f = frames.back();
    if (f.openPrompts > 0)
        return;
    // Started at 0 s, paused for 4 s and checked at 13 s, a script has run 9 s and passes a 10 s
    // bound.
    if (Clock::now() - f.start - f.paused > bound.time)
        throw EvalError("Time limit exceeded: the script ran longer than " + std::to_string(bound.time.count()) +
                        " ms");
}

size_t EvaluationLimits::memoryLeft() const {
    const size_t used = in.memoryUsed();
    return used >= bound.memory ? 0 : bound.memory - used;
}
