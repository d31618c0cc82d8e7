// The launcher's word that it accepts an update restart: the first line of
// its standard output must be exactly "TORVELANE_UPDATE_RESTART_READY_V1"
// and a line feed. The reader runs on a short-lived thread of its own, reads
// at most 129 bytes of that one line and sends one result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "update/owned_descriptor.hpp"

namespace torvelane::update {

inline constexpr std::string_view RESTART_ACKNOWLEDGEMENT_LINE = "TORVELANE_UPDATE_RESTART_READY_V1\n";
inline constexpr std::size_t RESTART_ACKNOWLEDGEMENT_MAX_BYTES = 129;
inline constexpr std::size_t RESTART_ACKNOWLEDGEMENT_BUFFER_BYTES = 8'192;
inline constexpr std::string_view RESTART_ACKNOWLEDGEMENT_THREAD = "torvelane-update-restart-ack";

enum class AcknowledgementError : std::uint8_t { Unreadable, NotAccepted };
std::string_view message(AcknowledgementError error);

using AcknowledgementResult = foundation::Result<void, AcknowledgementError>;

// Judges the bytes of the first line as read (up to and including the first
// line feed, at most 129 bytes); `read_failed` when the read ended in an
// error other than an interruption.
AcknowledgementResult judge_restart_acknowledgement(std::string_view line, bool read_failed);

// Reads the first line from the pipe, sends one result (dropped when the
// receiver is gone) and closes the pipe.
void read_restart_acknowledgement(foundation::Sender<AcknowledgementResult> results, OwnedDescriptor pipe);

}  // namespace torvelane::update
