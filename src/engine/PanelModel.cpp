/*
 * Gathers facts from the session keeper, the login item, the agents and the updater, and turns
 * them into the state the panel draws. state() passes the result of facts() to render(), which
 * builds the rows with headline(), modeExplanation() and preview() and reads no member of the
 * model. User actions go the other way, to the parts, whose listeners registered through observe()
 * tell the view to read the state again. The typed text and its error are kept in the model
 * itself, and changing them notifies nobody.
 */
#include "engine/PanelModel.h"

#include <unicode/uchar.h>

#include <cctype>

#include "core/Messages.h"
#include "core/SessionRules.h"
#include "core/TimeFormat.h"
#include "core/TimeParser.h"
#include "core/Utf8.h"

namespace nocturo {
namespace {

// Two bytes in UTF-8, so it is added as a string and never as a single char.
constexpr std::string_view noBreakSpace = "\u00A0";

std::string_view trimmed(std::string_view text) {
    // Goes by Unicode's white space, so a pasted no-break space at either end is dropped too.
    return noxa::trimmedUtf8(text, [](UChar32 c) -> bool { return u_isUWhiteSpace(c); });
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // matched again. `from` must not be empty: it would match at each position and the loop would
    // never end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A space after a duration ("1h 30m left") holds the number's unit to what follows.
void keepDurationsTogether(std::string& text) {
    std::string joined;
    // Each space replaced makes the text one byte longer; the spare 8 bytes only save a
    // reallocation.
    joined.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') {
            std::size_t unit = i;
            // Walks back over the lowercase letters before the space; a digit right before them
            // makes it a duration. In "1h 30m left" both spaces qualify, after "h" with "1" and
            // after "m" with "0". The space after "on" does not, nor the one in "5 PM", where no
            // letters stand between digit and space. The casts are needed because islower and
            // isdigit are undefined for negative chars, which UTF-8 bytes can be.
            while (unit > 0 && std::islower(static_cast<unsigned char>(text[unit - 1])) != 0)
                --unit;
            if (unit < i && unit > 0 &&
                std::isdigit(static_cast<unsigned char>(text[unit - 1])) != 0) {
                joined += noBreakSpace;
                continue;
            }
        }
        joined += text[i];
    }
    text = std::move(joined);
}

std::string joinedNames(const std::vector<noxa::Agent>& agents) {
    std::string joined;
    for (const noxa::Agent agent : agents) {
        if (!joined.empty())
            joined += ", ";
        joined += noxa::displayName(agent);
    }
    return joined;
}

}  // namespace

PanelModel::PanelModel(PanelParts parts, const RunLoop& clock, Defaults& defaults)
    : m_parts(std::move(parts)), m_clock(clock), m_defaults(defaults) {}

// The rules

std::string PanelModel::headline(const std::optional<noxa::Session>& session, TimePoint now,
                                 const noxa::Calendar& calendar) {
    std::string text = noxa::Messages::headline(session, now, calendar);
    replaceAll(text, " AM", std::string(noBreakSpace) + "AM");
    replaceAll(text, " PM", std::string(noBreakSpace) + "PM");
    // Only the space before the dot is bound; the one after it stays ordinary, so a long line can
    // still break there.
    replaceAll(text, " · ", std::string(noBreakSpace) + "· ");
    keepDurationsTogether(text);
    return text;
}

std::string PanelModel::modeExplanation(noxa::Mode displayedMode,
                                        const std::optional<noxa::Session>& session,
                                        TimePoint clockNow, const noxa::Calendar& calendar,
                                        const noxa::PlatformWords& words) {
    if (displayedMode == noxa::Mode::lockScreen)
        return "Your agents keep working, even in the browser. Your screen turns off and locks "
               "as usual.";
    const std::string lead = "For agents that record or control your screen. ";
    // A set end of the screen part is named first; the open-ended sentence comes only without one,
    // and the general one also serves when no session is held.
    if (session && session->screenUntil) {
        return lead + "Your screen stays unlocked until " +
               noxa::TimeFormat::clock(*session->screenUntil, clockNow, calendar) +
               ", so anyone can use " + words.yourMachine() + ".";
    }
    if (session && session->screenUntilOff)
        return lead + "Your screen stays unlocked until you turn it off, so anyone can use " +
               words.yourMachine() + ".";
    return lead + "Your screen stays on and unlocked, so anyone can use " + words.yourMachine() +
           ".";
}

std::optional<std::string> PanelModel::preview(std::string_view text, noxa::Mode mode,
                                               TimePoint now, const noxa::Calendar& calendar) {
    const std::string_view t = trimmed(text);
    if (t.empty())
        return std::nullopt;
    auto parsed = noxa::TimeParser::parse(t, now, calendar);
    if (!parsed)
        return std::nullopt;
    // The result has two layers: an empty outer one is a refusal and gives no preview, while an
    // empty inner one is a valid session with no end.
    auto end = noxa::SessionRules::resolve(mode, *parsed, noxa::Origin::panel, now);
    if (!end)
        return std::nullopt;
    if (!*end)
        return "Press Return to start · runs until you turn it off";
    return "Press Return to start · ends " + noxa::TimeFormat::clock(**end, now, calendar);
}

PanelState PanelModel::render(const PanelFacts& facts, const noxa::Calendar& calendar) {
    PanelState state;
    state.on = facts.session.has_value();
    state.headline = headline(facts.session, facts.now, calendar);
    if (state.on)
        state.attribution = facts.attribution;
    if (!facts.otherHolds.empty())
        state.otherHolds = noxa::Messages::otherHolds(facts.otherHolds, state.on);
    state.mode = facts.displayedMode;
    state.modeExplanation =
        modeExplanation(facts.displayedMode, facts.session, facts.clockNow, calendar);
    state.screenWarning = state.on && facts.displayedMode == noxa::Mode::screenOn;
    if (state.on)
        state.selectedChoice = facts.activeChoice;

    state.customText = facts.customText;
    state.customError = facts.customError;
    // Worked out only without an error, so the field never has both lines under it.
    if (!state.customError)
        state.preview = preview(facts.customText, facts.displayedMode, facts.clockNow, calendar);

    // The lid sentence needs both a running session and a laptop.
    if (state.on && facts.lid != noxa::LidHint::notLaptop) {
        state.lid =
            PanelRow{facts.lid == noxa::LidHint::safe ? PanelIcon::lidSafe : PanelIcon::lidKeepOpen,
                     noxa::Messages::lidSentence(facts.lid)};
    }
    // A start that failed for the reason the session keeper reports is said once, under the field.
    if (facts.problem && facts.problem != state.customError)
        state.problem = PanelRow{PanelIcon::problem, *facts.problem};
    // No agent installed means no row at all; installed but none connected offers "Connect", and
    // one connected is enough for "Manage".
    if (!facts.installedAgents.empty()) {
        state.agents = facts.connectedAgents.empty()
                           ? AgentsRow{"Connect your agents to start this from chat", "Connect"}
                           : AgentsRow{"Agents: " + joinedNames(facts.connectedAgents), "Manage"};
    }
    if (facts.updateAvailable) {
        const bool installing = facts.updatePhase.kind == UpdatePhase::Kind::installing;
        UpdateRow row;
        row.title = "Nocturo " + *facts.updateAvailable + " is ready";
        // A failure takes the place of the restart note, so the row carries at most one of them.
        // The note appears only while a session is on, as it promises that the computer stays
        // awake across the restart.
        if (facts.updatePhase.kind == UpdatePhase::Kind::failed)
            row.failure = facts.updatePhase.message;
        else if (state.on)
            row.note = "Restarts in a second. " +
                       noxa::PlatformWords::thisBuild().yourMachineAtStart() + " stays awake.";
        row.button = installing ? "Updating\u2026" : "Update";
        row.buttonEnabled = !installing;
        state.update = std::move(row);
    }
    state.loginItemOn = facts.loginItemOn;
    state.loginItemMessage = facts.loginItemMessage;
    state.version = "v" + facts.currentVersion;
    return state;
}

std::vector<std::unique_ptr<Subscription>> PanelModel::observe(
    const std::function<void()>& changed) const {
    std::vector<std::unique_ptr<Subscription>> subscriptions;
    subscriptions.push_back(m_parts.session.addListener(changed));
    subscriptions.push_back(m_parts.loginItem.addListener(changed));
    // The updater is looked up once, at this call; without one the other subscriptions are still
    // made.
    if (const UpdateService* updater = this->updater()) {
        subscriptions.push_back(updater->available().addListener(changed));
        subscriptions.push_back(updater->phase().addListener(changed));
    }
    if (const AgentsModel* agents = m_parts.agents)
        subscriptions.push_back(agents->addListener(changed));
    return subscriptions;
}

PanelFacts PanelModel::facts() const {
    PanelFacts facts;
    // What is held now: a screen part whose hold went is not told as kept.
    const SessionKeeper& keeper = m_parts.session;
    facts.session = keeper.heldSession();
    facts.now = keeper.now().get();
    facts.clockNow = m_clock.now();
    facts.displayedMode = keeper.displayedMode();
    // A held session decides the mode itself, judged at the keeper's `now`; the keeper's displayed
    // mode stands only when nothing is held.
    if (facts.session)
        facts.displayedMode = facts.session->mode(facts.now);
    facts.activeChoice = keeper.activeChoice().get();
    facts.attribution = keeper.attribution().get();
    facts.problem = keeper.problem().get();
    // The keeper's own problem goes first; the screen sentence fills the row only when there is
    // none.
    if (!facts.problem && !keeper.screenHeld().get())
        facts.problem = std::string(screenNotHeld);
    facts.lid = keeper.lid().get();
    facts.otherHolds = keeper.otherHolds().get();
    facts.loginItemOn = m_parts.loginItem.on().get();
    facts.loginItemMessage = m_parts.loginItem.message().get();
    if (const AgentsModel* agents = m_parts.agents) {
        facts.installedAgents = agents->installedAgents();
        facts.connectedAgents = agents->connectedAgents();
    }
    // The version comes from the updater when there is one, else from the build's constant, so the
    // panel can show it either way.
    if (const UpdateService* updater = this->updater()) {
        facts.updateAvailable = updater->available().get();
        facts.updatePhase = updater->phase().get();
        facts.currentVersion = updater->currentVersion();
    } else {
        facts.currentVersion = NOCTURO_VERSION;
    }
    facts.customText = m_customText;
    facts.customError = m_customError;
    return facts;
}

// The actions

void PanelModel::opened() {
    if (m_parts.agents)
        m_parts.agents->refresh();
    m_parts.loginItem.refresh();
    m_parts.session.refreshFacts();
    if (m_parts.updates)
        m_parts.updates->panelOpened();
}

void PanelModel::setCustomText(std::string text) {
    m_customText = std::move(text);
    // An edit drops the old error, which lets render() show a preview for the new text.
    m_customError.reset();
}

// The error of a start, if there was one.
std::optional<std::string> PanelModel::startFor(std::string_view text) {
    auto started = m_parts.session.startFor(text);
    if (started)
        return std::nullopt;
    return started.error();
}

void PanelModel::submitCustom() {
    // An owned copy, so the start does not depend on m_customText staying unchanged meanwhile.
    const std::string t(trimmed(m_customText));
    if (t.empty())
        return;
    // A refused text stays in the field to be corrected; the field is emptied only after a start
    // without error. Blank input returned above and leaves an earlier error as it is.
    m_customError = startFor(t);
    if (!m_customError)
        m_customText.clear();
}

void PanelModel::chipClicked(std::string_view text) {
    // A chip shares the field's error line: a successful start clears an earlier error, a refused
    // one shows its own. The typed text is left alone.
    m_customError = startFor(text);
}

void PanelModel::switchToggled(bool on) {
    if (!on) {
        m_parts.session.turnOff(noxa::changedBy::panel, false);
        return;
    }
    const std::string choice =
        m_defaults.text(SessionKeeper::lastTimedChoiceKey).value_or(std::string(fallbackChoice));
    // A remembered choice that no longer starts (a clock time now past) gives way to the
    // fallback.
    if (!m_parts.session.startFor(choice))
        (void)m_parts.session.startFor(fallbackChoice);
}

void PanelModel::modeChosen(noxa::Mode mode) {
    m_parts.session.select(mode);
}

void PanelModel::agentsClicked() {
    // Calling an empty std::function would throw, so a panel without this callback ignores the
    // click.
    if (m_parts.openAgents)
        m_parts.openAgents();
}

void PanelModel::updateClicked() {
    if (m_parts.updates)
        m_parts.updates->install(std::nullopt);
}

void PanelModel::loginItemToggled(bool on) {
    m_parts.loginItem.set(on);
}

}  // namespace nocturo
