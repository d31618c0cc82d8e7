/*
 * Maps each channel error enum to a fixed text. The views point to string literals, so they stay
 * valid for the whole program, and Disconnected names the side that is gone: the receiver for
 * senders, the senders for receivers.
 */
#include "foundation/channel.hpp"

namespace torvelane::foundation {

std::string_view message(TrySendError error) {
  switch (error) {
    case TrySendError::Full:
      return "channel is full";
    case TrySendError::Disconnected:
      return "channel receiver is gone";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about an unhandled one.
  return "unknown channel error";
}

std::string_view message(SendError error) {
  switch (error) {
    case SendError::Disconnected:
      return "channel receiver is gone";
    case SendError::Stopped:
      return "send stopped before the channel had room";
  }
  return "unknown channel error";
}

std::string_view message(TryRecvError error) {
  switch (error) {
    case TryRecvError::Empty:
      return "channel is empty";
    case TryRecvError::Disconnected:
      return "channel senders are gone";
  }
  return "unknown channel error";
}

std::string_view message(RecvError error) {
  switch (error) {
    case RecvError::Timeout:
      return "channel receive timed out";
    case RecvError::Disconnected:
      return "channel senders are gone";
  }
  return "unknown channel error";
}

}  // namespace torvelane::foundation
