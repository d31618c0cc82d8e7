// The live chart feed: how each presentation message changes the pane.
#include <charconv>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "foundation/json/write.hpp"
#include "workspace_surface/price_alert_lines.hpp"
#include "workspace_surface/surface_texts.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

using chart_integration::ChartMarketUpdate;
using chart_integration::ChartPublication;
using chart_integration::ReplayDelta;
using chart_integration::ReplayUpdate;

constexpr std::string_view SNAPSHOT_CURRENT = "market snapshot is current";

void append_decimal(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so the conversion always fits and the error result can
  // be ignored.
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;
  out.append(digits, end);
}

std::int64_t saturating_difference(std::int64_t later, std::int64_t earlier) {
  std::int64_t difference = 0;
  // On overflow the result is pinned to the limit on the matching side: the largest timestamp
  // minus -1 gives the maximum instead of wrapping to a negative number.
  if (__builtin_sub_overflow(later, earlier, &difference))
    return later > earlier ? std::numeric_limits<std::int64_t>::max()
                           : std::numeric_limits<std::int64_t>::min();
  return difference;
}

void write_snapshot_evidence(const ChartPublication& publication) {
  const auto& bars = publication.batch.bars();
  const std::int64_t first = bars.empty() ? 0 : bars.front().bar.exchange_timestamp;
  const std::int64_t last = bars.empty() ? 0 : bars.back().bar.exchange_timestamp;
  const std::uint32_t interval = publication.bar_definition.interval_seconds;
  // Which series it is: a snapshot a later one of the same series replaces
  // at once (stored bars, then the history that brings them up to date) is
  // judged by the later one.
  std::string instrument;
  // append_quoted supplies the quotes and escapes, which is why the formats below put a bare %s
  // here.
  foundation::json::append_quoted(instrument, publication.instrument.instrument_id);
  // With an interval of 0 there is no expected spacing between bars, so gaps cannot be counted and
  // both fields are null.
  if (interval == 0) {
    std::fprintf(
        stderr,
        "TORVELANE_LIVE_SNAPSHOT {\"bar_count\":%zu,\"first_timestamp\":%lld,\"last_timestamp\":%lld,"
        "\"interior_gaps\":null,\"interval_nanos\":null,\"instrument\":%s}\n",
        bars.size(), static_cast<long long>(first), static_cast<long long>(last), instrument.c_str());
    return;
  }
  // Widened before multiplying: 60 seconds is 60,000,000,000 ns, more than 32 bits can hold.
  const std::int64_t interval_nanos = static_cast<std::int64_t>(interval) * 1'000'000'000LL;
  std::uint64_t gaps = 0;
  // Counts the places where the spacing is wrong, not the missing bars: 60-second bars at 0, 60
  // and 300 s give one gap though three are absent. Duplicates and bars out of order count too.
  for (std::size_t i = 1; i < bars.size(); ++i)
    if (saturating_difference(bars[i].bar.exchange_timestamp, bars[i - 1].bar.exchange_timestamp) !=
        interval_nanos)
      ++gaps;
  std::fprintf(stderr,
               "TORVELANE_LIVE_SNAPSHOT {\"bar_count\":%zu,\"first_timestamp\":%lld,\"last_timestamp\":%lld,"
               "\"interior_gaps\":%llu,\"interval_nanos\":%lld,\"instrument\":%s}\n",
               bars.size(), static_cast<long long>(first), static_cast<long long>(last),
               static_cast<unsigned long long>(gaps), static_cast<long long>(interval_nanos),
               instrument.c_str());
}

void write_diagnostics(const market_engine::FeedDiagnostics& d) {
  // Returns temporary strings; the c_str pointers taken from them hold until the fprintf statement
  // ends, and must not be stored.
  auto optional = [](const std::optional<std::uint64_t>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
  };
  std::fprintf(
      stderr,
      "desktop market diagnostics: FeedDiagnostics { connection_state: %u, recovery_reason: %u, "
      "order_book_state: %u, session_generation: %llu, reconnect_count: %llu, uptime_start: %s, "
      "last_heartbeat: %s, last_message: %s, last_provider_timestamp: %s, trades: %llu, quotes: %llu, "
      "depth_snapshots: %llu, depth_deltas: %llu, publications: %llu, gaps: %llu, duplicates: %llu, "
      "malformed_messages: %llu, stale_callbacks: %llu, overflows: %llu, coalesced_ui_updates: %llu }\n",
      d.connection_state, d.recovery_reason, d.order_book_state,
      static_cast<unsigned long long>(d.session_generation),
      static_cast<unsigned long long>(d.reconnect_count), optional(d.uptime_start).c_str(),
      optional(d.last_heartbeat).c_str(), optional(d.last_message).c_str(),
      optional(d.last_provider_timestamp).c_str(), static_cast<unsigned long long>(d.trades),
      static_cast<unsigned long long>(d.quotes), static_cast<unsigned long long>(d.depth_snapshots),
      static_cast<unsigned long long>(d.depth_deltas), static_cast<unsigned long long>(d.publications),
      static_cast<unsigned long long>(d.gaps), static_cast<unsigned long long>(d.duplicates),
      static_cast<unsigned long long>(d.malformed_messages),
      static_cast<unsigned long long>(d.stale_callbacks), static_cast<unsigned long long>(d.overflows),
      static_cast<unsigned long long>(d.coalesced_ui_updates));
}

}  // namespace

void WorkspaceSurface::write_evidence(const ChartMarketUpdate& update) {
  // The counter stops the output at the limit, so a long live session cannot flood stderr.
  if (!live_evidence || evidence_updates >= EVIDENCE_LINE_LIMIT)
    return;
  ++evidence_updates;
  if (const auto* delta = std::get_if<ReplayDelta>(&update)) {
    std::fprintf(stderr, "TORVELANE_LIVE_UPDATE {\"kind\":\"delta\",\"timestamp\":%lld}\n",
                 static_cast<long long>(delta->bar.bar.exchange_timestamp));
  } else if (const auto* tail = std::get_if<ReplayUpdate>(&update)) {
    std::fprintf(stderr, "TORVELANE_LIVE_UPDATE {\"kind\":\"tail\",\"timestamp\":%lld,\"forming\":%s}\n",
                 static_cast<long long>(tail->bar.bar.exchange_timestamp),
                 tail->update_kind != 0 ? "true" : "false");
  } else {
    write_snapshot_evidence(std::get<ChartPublication>(update));
  }
}

// Written in place, so that a steady feed reuses the line's storage.
void WorkspaceSurface::write_feed_line(std::string_view consumer, std::uint64_t generation,
                                       std::uint64_t retained, std::uint64_t first, std::uint64_t last) {
  // The finished line reads like "label · consumer · model g3 · 500 retained · seq 10–509". The
  // label comes from the runtime_label member, which must be set before the call, and consumer
  // must not be a view into feed_line, which is cleared here.
  feed_line.clear();
  feed_line += runtime_label;
  feed_line += " \u00b7 ";
  feed_line += consumer;
  feed_line += " \u00b7 model g";
  append_decimal(feed_line, generation);
  feed_line += " \u00b7 ";
  append_decimal(feed_line, retained);
  feed_line += " retained \u00b7 seq ";
  append_decimal(feed_line, first);
  feed_line += "\u2013";
  append_decimal(feed_line, last);
}

void WorkspaceSurface::mark_chart_current() {
  // After a committed selection the chart stays Loading even when bars arrive; a Ready status
  // through apply_feed_outcome ends that. Without this check the replacement would be called
  // current too early.
  if (chart_status_ == ChartStatus::Loading)
    return;
  chart_status_ = ChartStatus::Ready;
  chart_detail_.assign(SNAPSHOT_CURRENT);
  selection_busy = false;
  write_ready_text();
}

void WorkspaceSurface::write_ready_text() {
  market_status.clear();
  if (provider == PROVIDER_HYPERLIQUID) {
    if (market) {
      market_status += market->display_symbol;
      market_status += " \u00b7 Hyperliquid";
    } else {
      market_status += "Hyperliquid market ready";
    }
  } else if (market) {
    market_status += market->provider_symbol;
    market_status += " \u00b7 Rithmic spot";
  } else {
    market_status += "Rithmic market ready";
  }
}

void WorkspaceSurface::apply_market_event(market_worker::PresentationMessage message, Context& cx) {
  // The payload is visited as a mutable reference into the by-value message, so branches can move
  // out of it. A payload type with no branch is silently ignored.
  std::visit(
      [&](auto& payload) {
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, market_worker::ChartFeedMessage>) {
          apply_chart_update(std::move(payload), cx);
        } else if constexpr (std::is_same_v<Payload, market_worker::DiagnosticsMessage>) {
          if (payload.diagnostics)
            write_diagnostics(*payload.diagnostics);
        } else if constexpr (std::is_same_v<Payload, market_worker::RecoveryOutcomeMessage>) {
          apply_recovery_response(std::move(payload), cx);
        } else if constexpr (std::is_same_v<Payload, market_worker::StatusMessage>) {
          // Tones above 4 are clamped before the cast, so a tone of 9 is treated as 4.
          const std::uint8_t code = payload.tone > 4 ? 4 : payload.tone;
          apply_feed_outcome(static_cast<ChartStatus>(code), std::move(payload.text), cx);
        } else if constexpr (std::is_same_v<Payload, market_worker::SessionPhaseMessage>) {
          // Set before apply_connection_status, which keeps the time for phase 3 and clears it for
          // the others.
          round_trip_time = payload.phase == 3 ? payload.leading : std::nullopt;
          apply_connection_status(payload.phase, std::move(payload.text), cx, payload.connect_failed);
        } else if constexpr (std::is_same_v<Payload, market_worker::CatalogueOutcomeMessage>) {
          apply_search_outcome(std::move(payload), cx);
        } else if constexpr (std::is_same_v<Payload, market_worker::OrderBookMessage>) {
          order_book_view.update([&](terminal_ui::ReadOnlyOrderBookView& view,
                                     terminal_ui::ReadOnlyOrderBookView::Context& vcx) {
            (void)view.spawn_refresh(std::move(payload.ladder), vcx);
          });
        } else if constexpr (std::is_same_v<Payload, market_worker::PriceAlertTriggeredMessage>) {
          apply_alert_triggered(payload.alert, cx);
        } else if constexpr (std::is_same_v<Payload, market_worker::AlertRejectionMessage>) {
          if (payload.error.empty())
            alert_notice.reset();
          else
            alert_notice = std::move(payload.error);
          cx.notify();
        } else if constexpr (std::is_same_v<Payload, market_worker::SelectionAppliedMessage>) {
          apply_selection_committed(payload.selection_generation, cx);
        } else if constexpr (std::is_same_v<Payload, market_worker::ViewportMessage>) {
          apply_viewport({payload.start_unix_nanos, payload.end_unix_nanos}, cx);
        }
      },
      message.payload);
}

void WorkspaceSurface::apply_chart_update(market_worker::ChartFeedMessage feed, Context& cx) {
  // Logged first, because the update is moved out further down.
  write_evidence(feed.update);
  runtime_label.assign(feed.display_name);
  consumer_label.assign(feed.consumer_label);
  write_feed_line(consumer_label, feed.publication_generation, feed.retained_bar_count, feed.first_sequence,
                  feed.last_sequence);

  const bool snapshot = std::holds_alternative<ChartPublication>(feed.update);
  // An increment needs bars to build on; with no chart yet it is reported as undelivered and the
  // pane says why.
  if (!snapshot && !chart_view) {
    report_undelivered(feed.probe);
    chart_status_ = ChartStatus::Unavailable;
    chart_detail_.assign("market update arrived before the initial covering snapshot");
    cx.notify();
    return;
  }
  // After a committed selection the chart on screen still belongs to the old series, so increments
  // are dropped until the new snapshot arrives.
  if (!snapshot && feed_phase == ChartFeedPhase::AwaitingReplacement) {
    report_undelivered(feed.probe);
    return;
  }
  // A first snapshot or the awaited one builds a new chart view; a snapshot in another phase goes
  // through the queue of the present view like an increment.
  if (snapshot && (!chart_view || feed_phase == ChartFeedPhase::AwaitingReplacement)) {
    install_chart_view(std::get<ChartPublication>(feed.update), cx);
    keep_receipt(feed.probe);
    return;
  }
  hand_over_update(std::move(feed.update), cx);
  keep_receipt(feed.probe);
}

void WorkspaceSurface::keep_receipt(std::optional<market_worker::DeliveryProbe> probe) {
  // A session without a receipt ring has no one to tell: its receipt is not
  // kept, so that no drain spends a frame handing it to nobody.
  if (!probe || !session.receipt_ring())
    return;
  // There is room for one receipt, so a newer one pushes out the older: with key 7 still waiting
  // when key 8 arrives, 7 is reported undelivered and 8 is kept.
  report_undelivered(pending_receipt);
  pending_receipt = probe;
}

void WorkspaceSurface::report_undelivered(const std::optional<market_worker::DeliveryProbe>& probe) {
  if (!probe)
    return;
  if (const auto& ring = session.receipt_ring())
    (void)market_worker::push_view_update(*ring, market_worker::undelivered_update(probe->update_key));
}

void WorkspaceSurface::hand_over_update(ChartMarketUpdate update, Context& cx) {
  bool handed_back = false;
  bool recovery_pending = false;
  // The window draws its whole tree each frame, so the surface's notification
  // brings the chart's render, which applies the queue.
  chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>&) {
    // A value here means the queue was full and gave the update back. The open request is read
    // after the enqueue, so that one raised by this update is seen as well.
    handed_back = view.enqueue_market_update(std::move(update)).has_value();
    recovery_pending = view.market_host && view.market_host->request.has_value();
  });
  if (handed_back)
    std::fputs("bounded chart queue overflowed; fixture resnapshot required\n", stderr);
  // In both cases the chart cannot be called current, so it turns Reconnecting and
  // apply_chart_status asks for a covering snapshot.
  if (handed_back || recovery_pending) {
    apply_chart_status(ChartStatus::Reconnecting, "chart update requires a correlated covering snapshot", cx);
    return;
  }
  mark_chart_current();
  cx.notify();
}

// The new view takes over the surface's settings, restored state, alert lines and time range
// before it replaces the old one, so a half prepared chart is not put on screen.
void WorkspaceSurface::install_chart_view(const ChartPublication& publication, Context& cx) {
  ui::Entity<ChartView> view = cx.store().create<ChartView>(
      ChartView::make_with_publication(publication, theme.mode == terminal_ui::ThemeMode::Dark));
  view.update([&](ChartView& chart, ui::EntityContext<ChartView>&) {
    chart.set_series_label_visibility((label_visibility[0] & 1U) != 0, (label_visibility[1] & 1U) != 0,
                                      (label_visibility[2] & 1U) != 0);
    if (chart.chart_type != chart_type) {
      chart.chart_type = chart_type;
      chart.apply_chart_type();
      chart_integration::saturating_increment(chart.view_revision);
    }
    (void)chart.apply_price_axis_command(0, false, captured_price_axis_word);
  });
  restore_onto_new_view(view);
  // Given the new view explicitly, because chart_view still refers to the old one or to none at
  // this point.
  install_chart_alert_indicators(std::optional<ui::Entity<ChartView>>(view), price_alerts(), market);
  // The range may have come in before this chart existed; apply_viewport keeps it for this moment.
  if (pending_viewport) {
    view.update([&](ChartView& chart, ui::EntityContext<ChartView>& vcx) {
      if (chart.set_visible_time_range(pending_viewport->start, pending_viewport->end))
        vcx.notify();
    });
  }
  // Read after the steps above, which can raise the revision; an earlier value could be out of
  // date at once.
  chart_revision = view.read().view_revision;
  subscribe_chart_events(view, cx);
  chart_view = std::move(view);
  feed_phase = ChartFeedPhase::Installed;
  mark_chart_current();
  cx.notify();
}

void WorkspaceSurface::apply_recovery_response(market_worker::RecoveryOutcomeMessage response, Context& cx) {
  const std::uint64_t request = response.request;
  if (auto* snapshot = std::get_if<market_worker::RecoverySnapshot>(&response.outcome)) {
    if (!chart_view) {
      chart_status_ = ChartStatus::Unavailable;
      chart_detail_.assign("recovery response arrived before the initial snapshot");
      cx.notify();
      return;
    }
    // Three results are told apart below: an error, true for an applied snapshot, and false for
    // one that was not applied though not rejected with an error.
    auto applied = chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
      auto result = view.apply_recovery_snapshot(request, snapshot->publication);
      vcx.notify();
      return result;
    });
    if (!applied) {
      std::string error = applied.error().display();
      // Tells the host that this request has failed before the chart is marked Unavailable, so the
      // request is not left open.
      chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
        if (view.market_host)
          view.market_host->recovery_failed(request);
        vcx.notify();
      });
      std::fprintf(stderr, "fixture recovery %llu was rejected: %s\n",
                   static_cast<unsigned long long>(request), error.c_str());
      apply_feed_outcome(ChartStatus::Unavailable, std::move(error), cx);
      return;
    }
    if (*applied) {
      const market_worker::RecoveryBars& bars = snapshot->bars;
      write_feed_line(snapshot->consumer_label, bars.publication_generation, bars.bar_count,
                      bars.first_sequence, bars.last_sequence);
      apply_feed_outcome(ChartStatus::Ready, std::string(SNAPSHOT_CURRENT), cx);
      return;
    }
    // Not applied: if the data is stale and no recovery is pending, nothing more is on its way and
    // the chart becomes Unavailable. Otherwise a recovery is still under way or the data is not
    // stale, and a redraw is enough.
    const chart_integration::ChartMarketStatus status = chart_view->read().market_data_status();
    if (status.stale && !status.recovery_pending)
      apply_feed_outcome(ChartStatus::Unavailable, "chart recovery exhausted its snapshot retry budget", cx);
    else
      cx.notify();
    return;
  }
  std::string& failure = std::get<std::string>(response.outcome);
  if (!chart_view)
    return;
  bool matched = false;
  chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
    if (view.market_host) {
      // Compared before recovery_failed, which may change the open request.
      matched = view.market_host->request && view.market_host->request->id == request;
      view.market_host->recovery_failed(request);
    }
    vcx.notify();
  });
  // An answer to an older request does not take down a chart that has moved on: with request 5
  // open, a failure for 4 ends here.
  if (!matched) {
    cx.notify();
    return;
  }
  std::fprintf(stderr, "fixture recovery %llu failed: %s\n", static_cast<unsigned long long>(request),
               failure.c_str());
  apply_feed_outcome(ChartStatus::Unavailable, std::move(failure), cx);
}

void WorkspaceSurface::apply_alert_triggered(const market_runtime::FiredPriceAlert& alert, Context& cx) {
  const auto found = std::find_if(
      price_alerts().begin(), price_alerts().end(),
      [&](const workspace_persistence::WorkspacePriceAlertState& a) { return a.id == alert.identity; });
  if (found == price_alerts().end())
    return;
  // A trigger that leaves the alert inactive is saved as status 1; an alert that remains active
  // keeps its status and just shows the notice.
  if (alert.active == 0) {
    // The search ran on the list from price_alerts, so its position is carried over as an index
    // into the editable one; both must have the same order.
    edit_price_alerts()[static_cast<std::size_t>(found - price_alerts().begin())].status = 1;
    persist_requested = true;
  }
  alert_notice = alert.instrument.display_symbol + " alert triggered at " +
                 format_scaled_decimal(alert.trade_price, alert.instrument.price_scale);
  install_chart_alert_indicators(chart_view, price_alerts(), market);
  cx.notify();
}

void WorkspaceSurface::apply_selection_committed(std::uint64_t generation, Context& cx) {
  // Ignores a commit for a superseded selection: with generation 8 pending, a commit for 7 changes
  // nothing. An empty pending value matches no generation.
  if (feed_phase != ChartFeedPhase::Selecting || pending_selection_generation != generation)
    return;
  // Kept so that apply_feed_outcome can return to them if the replacement snapshot does not come.
  // They must be saved before the pending values overwrite them.
  rollback_market = market;
  rollback_cadence = cadence;
  capture_chart_state();
  if (pending_cadence != NO_CADENCE) {
    cadence = pending_cadence;
    pending_cadence = NO_CADENCE;
  }
  if (pending_market) {
    market = std::move(pending_market);
    // A moved-from optional still counts as filled, so it must be reset explicitly.
    pending_market.reset();
    order_book_view.update(
        [](terminal_ui::ReadOnlyOrderBookView& view, terminal_ui::ReadOnlyOrderBookView::Context& vcx) {
          view.reset_and_notify(vcx);
        });
  }
  pending_selection_generation.reset();
  // The old time range belongs to the old series and must not be applied to the new chart by
  // install_chart_view.
  pending_viewport.reset();
  viewport.reset();
  feed_phase = chart_view ? ChartFeedPhase::AwaitingReplacement : ChartFeedPhase::Idle;
  chart_status_ = ChartStatus::Loading;
  cx.notify();
}

void WorkspaceSurface::apply_viewport(TimeRange range, Context& cx) {
  // Kept even when a chart exists, so a view installed later gets the same range.
  pending_viewport = range;
  viewport = range;
  if (chart_view) {
    chart_view->update([&](ChartView& view, ui::EntityContext<ChartView>& vcx) {
      if (view.set_visible_time_range(range.start, range.end))
        vcx.notify();
    });
  }
  cx.notify();
}

void WorkspaceSurface::reset_order_book(Context&) {
  order_book_view.update(
      [](terminal_ui::ReadOnlyOrderBookView& view, terminal_ui::ReadOnlyOrderBookView::Context& vcx) {
        if (view.reset())
          vcx.notify();
      });
}

void WorkspaceSurface::apply_feed_outcome(ChartStatus status, std::string detail, Context& cx) {
  switch (status) {
    case ChartStatus::Ready:
      // A Ready that arrives now may still speak of the old series; accepting it would end the
      // phase and drop the rollback values before the new chart is there.
      if (feed_phase == ChartFeedPhase::Selecting || feed_phase == ChartFeedPhase::AwaitingReplacement)
        return;
      feed_phase = ChartFeedPhase::Idle;
      rollback_market.reset();
      rollback_cadence.reset();
      selection_busy = false;
      write_ready_text();
      break;
    case ChartStatus::Unavailable: {
      // Saved before the phase is cleared, as the rollback below depends on it.
      const ChartFeedPhase old_phase = feed_phase;
      feed_phase = ChartFeedPhase::Idle;
      pending_cadence = NO_CADENCE;
      pending_market.reset();
      pending_selection_generation.reset();
      selection_busy = false;
      // The selection was committed but its snapshot has not come. rollback_cadence is the marker,
      // since rollback_market is empty when no market was set before.
      if (old_phase == ChartFeedPhase::AwaitingReplacement && rollback_cadence) {
        std::optional<Instrument> previous = std::move(rollback_market);
        rollback_market.reset();
        const std::uint8_t previous_cadence = *rollback_cadence;
        rollback_cadence.reset();
        market = std::move(previous);
        cadence = previous_cadence;
        reset_order_book(cx);
        // Asks the worker to switch back as well. On success the phase is Selecting again, and the
        // commit with the returned generation completes the return; if the send fails, the phase
        // stays Idle.
        if (market) {
          auto sent = session.send_rithmic_selection(*market, previous_cadence);
          if (sent) {
            pending_selection_generation = *sent;
            pending_cadence = previous_cadence;
            feed_phase = ChartFeedPhase::Selecting;
          }
        }
        selection_notice = detail + " \u2014 showing " + std::string(cadence_short_label(previous_cadence));
        cx.notify();
      } else {
        // No committed change is waiting for its chart here, so there is nothing to go back to.
        rollback_market.reset();
        rollback_cadence.reset();
      }
      break;
    }
    default:
      break;
  }
  apply_chart_status(status, std::move(detail), cx);
}

}  // namespace torvelane::workspace_surface
