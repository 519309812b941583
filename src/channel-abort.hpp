#pragma once

#include "log.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>

// Ends the service when an input channel it cannot do without has failed:
// one error record naming the channel and the error, then the event loop
// stops and the entry point tears everything down.
inline void channelAbort(boost::asio::io_context& io, const char* msg,
                         const boost::system::error_code& ec)
{
    logging::log<logging::Level::err>(
        msg, logging::entry("ERROR=%s", ec.message().c_str()));
    io.stop();
}
