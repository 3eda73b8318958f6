/*
 * Converts between the tower protocol's bytes and the values its users work with: log record kinds
 * to and from sources, payloads to packets, and a request's first bytes to the lengths of request
 * and reply. The functions keep no state. Both length functions look the opcode up in kRequests
 * through findRequest, so a new request gets its lengths from its table entry unless, like
 * TransferData and ReadLog, its size depends on its parameters.
 */
#include "tower.h"

#include "protocol/bytes.h"

#include <algorithm>
#include <cstdint>

namespace protocol::tower {

namespace {

std::uint8_t complement(std::uint8_t b) { return static_cast<std::uint8_t>(~b); }

}  // namespace

std::optional<RecordSource> recordSource(std::uint8_t kind)
{
    if (kind == record::SizeEntry)
        return RecordSource{source::Variable, 0};
    // No lower bound is needed, as the variables start at 0. Kinds between the ranges, such as
    // 0x24, fall through to nullopt.
    if (kind < record::Variable + source::kVariables)
        return RecordSource{source::Variable, kind - record::Variable};
    if (kind >= record::Timer && kind < record::Timer + source::kTimers)
        return RecordSource{source::Timer, kind - record::Timer};
    if (kind >= record::Sensor && kind < record::Sensor + sensor::kInputs)
        return RecordSource{source::SensorValue, kind - record::Sensor};
    if (kind == record::Clock)
        return RecordSource{source::Clock, 0};
    return std::nullopt;
}

std::optional<std::uint8_t> recordKind(int sourceType, int number)
{
    switch (sourceType) {
    case source::Variable:
        if (source::validVariable(number))
            return static_cast<std::uint8_t>(record::Variable + number);
        break;
    case source::Timer:
        if (source::validTimer(number))
            return static_cast<std::uint8_t>(record::Timer + number);
        break;
    case source::SensorValue:
        if (sensor::validInput(number))
            return static_cast<std::uint8_t>(record::Sensor + number);
        break;
    case source::Clock: return record::Clock;  // one clock: its number is not kept
    default: break;
    }
    return std::nullopt;
}

std::uint8_t checksum(const std::uint8_t* payload, std::size_t size)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += payload[i];
    return static_cast<std::uint8_t>(sum);
}

std::vector<std::uint8_t> encodePacket(const std::vector<std::uint8_t>& payload)
{
    std::vector<std::uint8_t> out(kHeader.begin(), kHeader.end());
    out.reserve(kHeader.size() + 2 * (payload.size() + 1));
    for (std::uint8_t b : payload) {
        out.push_back(b);
        out.push_back(complement(b));
    }
    // Summed over the plain payload, without the complements: payload 10 becomes 55 FF 00 10 EF 10
    // EF.
    const std::uint8_t sum = checksum(payload.data(), payload.size());
    out.push_back(sum);
    out.push_back(complement(sum));
    return out;
}

std::optional<int> requestLength(const std::uint8_t* payload, std::size_t have)
{
    // nullopt asks for more bytes, while -1 means that no further byte can make this a request.
    if (have == 0)
        return std::nullopt;
    const RequestInfo* r = findRequest(payload[0]);
    if (!r)
        return -1;
    const int fixed = 1 + paramsLength(*r);
    if (r->op != op::TransferData)
        return fixed;
    if (have < static_cast<std::size_t>(fixed))
        return std::nullopt;
    // The length field follows the opcode and the block index; 20 data bytes give 1 + 2 + 2 + 20 +
    // 1 = 26.
    const std::size_t length = bytes::littleWord(payload + 3);
    if (length > kMaxTransferLength)
        return -1;
    return static_cast<int>(transferDataLength(length));
}

Versions readVersions(const std::uint8_t* data)
{
    return {bytes::bigShort(data), bytes::bigShort(data + 2), bytes::bigShort(data + 4), bytes::bigShort(data + 6)};
}

int replyDataLength(const std::uint8_t* payload, std::size_t size)
{
    if (size == 0)
        return -1;
    const RequestInfo* r = findRequest(payload[0]);
    if (!r)
        return -1;
    // kRecordsReply is itself -1, the value returned for an unknown opcode, so it must be replaced
    // by a computed length.
    if (r->replyData != kRecordsReply)
        return r->replyData;
    // The count sits in bytes 3 and 4 of the request; a count of 80 gives 240 data bytes.
    if (size < 5)
        return -1;
    return static_cast<int>(record::kSize) * bytes::littleWord(payload + 3);
}

}  // namespace protocol::tower
