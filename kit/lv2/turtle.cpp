// The bundle's Turtle (see turtle.hpp).
#include "turtle.hpp"

#include <charconv>
#include <set>

#include "plugin_identity.hpp"
#include "port_layout.hpp"

namespace kit::lv2 {

namespace {

// Every prefix the plug-in's Turtle uses; pluginTurtle starts its text with this block, while
// manifestTurtle declares only the three prefixes it needs.
constexpr const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// A Turtle string literal: UTF-8 as it is, with quotes, backslashes and line ends escaped.
std::string literal(const std::string& text) {
    // Builds the literal character by character. Only the double quote, backslash, line feed and
    // carriage return are escaped; every other byte, multi-byte UTF-8 included, is copied
    // unchanged, so the text a"b becomes "a\"b".
    std::string quoted = "\"";
    for (const char character : text) {
        switch (character) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        default: quoted += character;
        }
    }
    return quoted + '"';
}

// The URI is put between angle brackets without any escaping, so a relative name such as a
// binary's file name stays relative to the bundle.
std::string iri(const std::string& uri) { return "<" + uri + ">"; }

// A float as a Turtle decimal or double: the shortest text that reads back as the same float,
// with a decimal point, whatever the locale.
std::string number(float value) {
    // std::to_chars without a format gives the shortest text that reads back as the same float.
    // Integral values come out with no point: 1.0f is written "1", and the ".0" added below makes
    // it "1.0". A value like 0.5f or 1e+20 already has a point or exponent and is left as it is.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    std::string written(text, error == std::errc() ? end : text);
    if (written.find_first_of(".e") == std::string::npos) written += ".0";
    return written;
}

// An LV2 symbol here is a non-empty run of ASCII letters, underscores and digits that does not
// start with a digit. So "gain_2" passes, while "2x", "" and "gain-2" fail.
bool isSymbol(const std::string& symbol) {
    if (symbol.empty() || (symbol[0] >= '0' && symbol[0] <= '9')) return false;
    for (const char character : symbol) {
        const bool letter = (character >= 'a' && character <= 'z') ||
                            (character >= 'A' && character <= 'Z') || character == '_';
        if (!letter && !(character >= '0' && character <= '9')) return false;
    }
    return true;
}

// The unit of a parameter: the LV2 unit where there is one, else a unit of its own.
std::string unitStatement(const std::string& unit) {
    if (unit.empty()) return "";
    if (unit == "%") return "        units:unit units:pc ;\n";
    return "        units:unit [ a units:Unit ; rdfs:label " + literal(unit) + " ; units:symbol " +
           literal(unit) + " ; units:render " + literal("%f " + unit) + " ] ;\n";
}

// Takes the parameter index and writes the port at parameterPort(index), so parameter 0 becomes
// port 5. Output ports get no lv2:default. The text ends at the closing bracket, and pluginTurtle
// joins ports with " , ".
std::string controlPort(uint32_t index, const Parameter& parameter) {
    const bool output = (parameter.hints & kParameterIsOutput) != 0;
    std::string port = "[\n        a " + std::string(output ? "lv2:OutputPort" : "lv2:InputPort") +
                       " , lv2:ControlPort ;\n";
    port += "        lv2:index " + std::to_string(parameterPort(index)) + " ;\n";
    port += "        lv2:symbol " + literal(parameter.symbol) + " ;\n";
    port += "        lv2:name " + literal(parameter.name) + " ;\n";
    if (!output) port += "        lv2:default " + number(parameter.ranges.def) + " ;\n";
    port += "        lv2:minimum " + number(parameter.ranges.min) + " ;\n";
    port += "        lv2:maximum " + number(parameter.ranges.max) + " ;\n";
    // The properties are joined with commas into one lv2:portProperty line, written only when
    // there is at least one. A boolean, integer input without the automatable hint gives
    // "lv2:toggled , lv2:integer , pprops:notAutomatic".
    std::vector<std::string> properties;
    if ((parameter.hints & kParameterIsBoolean) != 0) properties.emplace_back("lv2:toggled");
    if ((parameter.hints & kParameterIsInteger) != 0) properties.emplace_back("lv2:integer");
    if (!output && (parameter.hints & kParameterIsAutomatable) == 0)
        properties.emplace_back("pprops:notAutomatic");
    if (!properties.empty()) {
        port += "        lv2:portProperty ";
        for (size_t property = 0; property < properties.size(); ++property)
            port += (property > 0 ? " , " : "") + properties[property];
        port += " ;\n";
    }
    port += unitStatement(parameter.unit);
    return port + "    ]";
}

// The five fixed ports in index order, as port_layout.hpp lists them. Their indices and symbols
// come from its constants, so the Turtle and the adapter read the same numbers. The latency port
// gets a minimum but no default or maximum.
std::string fixedPorts() {
    return "[\n"
           "        a lv2:InputPort , atom:AtomPort ;\n"
           "        lv2:index " +
           std::to_string(kPortMidiIn) + " ;\n        lv2:symbol " + literal(kSymbolMidiIn) +
           " ;\n"
           "        lv2:name \"MIDI In\" ;\n"
           "        atom:bufferType atom:Sequence ;\n"
           "        atom:supports midi:MidiEvent ;\n"
           "        lv2:designation lv2:control ;\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:AudioPort ;\n"
           "        lv2:index " +
           std::to_string(kPortAudioLeft) + " ;\n        lv2:symbol " + literal(kSymbolAudioLeft) +
           " ;\n"
           "        lv2:name \"Left\" ;\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:AudioPort ;\n"
           "        lv2:index " +
           std::to_string(kPortAudioRight) + " ;\n        lv2:symbol " +
           literal(kSymbolAudioRight) +
           " ;\n"
           "        lv2:name \"Right\" ;\n"
           "    ] , [\n"
           "        a lv2:OutputPort , lv2:ControlPort ;\n"
           "        lv2:index " +
           std::to_string(kPortLatency) + " ;\n        lv2:symbol " + literal(kSymbolLatency) +
           " ;\n"
           "        lv2:name \"Latency\" ;\n"
           "        lv2:designation lv2:latency ;\n"
           "        lv2:portProperty lv2:reportsLatency , lv2:integer , pprops:notOnGUI ;\n"
           "        lv2:minimum 0 ;\n"
           "        units:unit units:frame ;\n"
           "    ] , [\n"
           "        a lv2:InputPort , lv2:ControlPort ;\n"
           "        lv2:index " +
           std::to_string(kPortFreewheel) + " ;\n        lv2:symbol " + literal(kSymbolFreewheel) +
           " ;\n"
           "        lv2:name \"Freewheel\" ;\n"
           "        lv2:designation lv2:freeWheeling ;\n"
           "        lv2:portProperty lv2:toggled , pprops:notOnGUI ;\n"
           "        lv2:default 0 ;\n"
           "        lv2:minimum 0 ;\n"
           "        lv2:maximum 1 ;\n"
           "    ]";
}

}  // namespace

// The set starts with the five fixed symbols, so a parameter named "latency" is reported as taken
// twice. A symbol that fails isSymbol is never inserted, so each parameter yields at most one
// problem.
std::vector<std::string> portProblems(const PluginInstance& instance) {
    std::vector<std::string> problems;
    std::set<std::string> taken{kSymbolMidiIn, kSymbolAudioLeft, kSymbolAudioRight, kSymbolLatency,
                                kSymbolFreewheel};
    for (const Parameter& parameter : instance.parameters()) {
        if (!isSymbol(parameter.symbol))
            problems.push_back("'" + parameter.symbol + "' is not an LV2 port symbol");
        else if (!taken.insert(parameter.symbol).second)
            problems.push_back("the port symbol '" + parameter.symbol + "' is taken twice");
    }
    return problems;
}

// Both the plug-in and its editor point to the plug-in's .ttl through rdfs:seeAlso. The binary and
// Turtle names become bundle-relative IRIs through iri.
std::string manifestTurtle(const BundleNames& names) {
    return std::string(
               "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n") +
           iri(pluginUri()) + "\n    a lv2:Plugin , lv2:InstrumentPlugin ;\n    lv2:binary " +
           iri(names.pluginBinary) + " ;\n    rdfs:seeAlso " + iri(names.pluginTurtle) + " .\n\n" +
           iri(editorUri()) + "\n    a ui:X11UI ;\n    ui:binary " + iri(names.editorBinary) +
           " ;\n    rdfs:seeAlso " + iri(names.pluginTurtle) + " .\n";
}

// Only the low sixteen bits of getVersion are written: bits 8 to 15 as the minor version and bits
// 0 to 7 as the micro version. A version of 0x010203 thus gives minor 2 and micro 3.
std::string pluginTurtle(const PluginInstance& instance) {
    const PluginIdentity& identity = pluginIdentity();
    const uint32_t version = instance.plugin().getVersion();
    std::string text = kPrefixes;
    text += iri(pluginUri()) + "\n    a lv2:Plugin , lv2:InstrumentPlugin , doap:Project ;\n";
    text += "    doap:name " + literal(identity.name) + " ;\n";
    text += "    doap:maintainer [\n        foaf:name " + literal(identity.brand) +
            " ;\n        foaf:homepage " + iri(identity.homePage) + " ;\n    ] ;\n";
    text += "    lv2:minorVersion " + std::to_string((version >> 8) & 0xFF) + " ;\n";
    text += "    lv2:microVersion " + std::to_string(version & 0xFF) + " ;\n";
    text +=
        "    lv2:requiredFeature urid:map ;\n"
        "    lv2:optionalFeature lv2:hardRTCapable , opts:options , work:schedule ;\n"
        "    opts:supportedOption bufsz:maxBlockLength ;\n"
        "    lv2:extensionData state:interface , work:interface ;\n";
    text += "    ui:ui " + iri(editorUri()) + " ;\n";
    text += "    lv2:port " + fixedPorts();
    // Parameter ports follow the fixed ports in the same lv2:port list, each after " , ". The " ."
    // that follows closes the plug-in's description.
    for (uint32_t index = 0; index < instance.parameterCount(); ++index)
        text += " , " + controlPort(index, instance.parameter(index));
    text += " .\n\n";

    // The editor hears every control port; the output ones it asks for by name.
    text += iri(editorUri()) + "\n    a ui:X11UI ;\n";
    text +=
        "    lv2:requiredFeature ui:idleInterface , ui:parent ;\n"
        "    lv2:optionalFeature ui:resize , ui:noUserResize , ui:touch , opts:options , "
        "urid:map ;\n"
        "    lv2:extensionData ui:idleInterface ;\n";
    // Only output parameters get a ui:portNotification entry, keyed by symbol with the float
    // protocol. With none, the line is left out entirely, and the supportedOption line below
    // closes the editor's description.
    std::vector<std::string> notifications;
    for (const Parameter& parameter : instance.parameters())
        if ((parameter.hints & kParameterIsOutput) != 0)
            notifications.push_back("[\n        ui:plugin " + iri(pluginUri()) +
                                    " ;\n        lv2:symbol " + literal(parameter.symbol) +
                                    " ;\n        ui:protocol ui:floatProtocol ;\n    ]");
    for (size_t index = 0; index < notifications.size(); ++index)
        text += (index == 0 ? "    ui:portNotification " : " , ") + notifications[index];
    if (!notifications.empty()) text += " ;\n";
    text += "    opts:supportedOption ui:scaleFactor .\n";
    return text;
}

}  // namespace kit::lv2
