/*
 * Builds the XML configuration for a dbus-daemon as one string: a header with the listening
 * socket, a constant policy block, and an optional include directory before the closing tag. Both
 * paths pass through an escaping helper, while the constant text goes in verbatim.
 */
#include "platform/bus-config.hpp"

namespace sim
{

namespace
{

// Quotes are left alone, which suffices because the results are placed only in element text, not
// in an attribute value. For example, a&b becomes a&amp;b.
std::string xmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Rule order matters: dbus-daemon lets the last matching rule decide, so the two narrow denies
// must follow the broad method call allow. The root policy, applied after the default context,
// lifts the ban on owning names.
constexpr std::string_view defaultPolicy = R"(
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Properties"/>
    <deny send_destination="org.freedesktop.DBus"
          send_interface="org.freedesktop.DBus"
          send_member="UpdateActivationEnvironment"/>
    <deny send_destination="org.freedesktop.DBus"
          send_interface="org.freedesktop.DBus.Debug.Stats"/>
  </policy>
  <policy user="root">
    <allow own="*"/>
  </policy>
)";

} // namespace

std::string systemBusConfig(const std::string& socketPath,
                            const std::string& policyDir)
{
    std::string config =
        R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" +
        xmlEscape(socketPath) + R"(</listen>
  <auth>EXTERNAL</auth>
)";
    config += defaultPolicy;
    // An empty path adds no include element.
    if (!policyDir.empty())
    {
        config += "  <includedir>" + xmlEscape(policyDir) + "</includedir>\n";
    }
    config += "</busconfig>\n";
    return config;
}

} // namespace sim
