#pragma once
// The script steps of ScriptedPeer, shared by its two source files.
#include "scriptedpeer.h"

#include <string>

namespace scriptedpeer_detail {

enum class StepKind { Expect, ExpectAnyLine, ExpectBytes, ReadUntilDot, ExpectClose, Send, SendPieces, Pause, Silent, Close, Reset, AcceptNext, Do };

} // namespace scriptedpeer_detail

struct ScriptedPeer::Step {
    scriptedpeer_detail::StepKind Kind;
    std::string Text;
    std::vector<std::string> Pieces;
    Ms Duration{0};
    std::size_t Count = 0;
    std::function<void()> Fn;
};

namespace scriptedpeer_detail {

std::string Describe(StepKind kind);
// Bytes shown in an error message: control bytes escaped, long texts cut.
std::string Shown(const std::string& s);

} // namespace scriptedpeer_detail
