#pragma once

#include <cstdint>

#include "bus/sim/Faults.h"
#include "bus/sim/I2cBus.h"

namespace pcmd::sim {

// What the parallel port's lines reach: the nInit line and the EPP address and data cycles.
class PortPeripheral {
  public:
    virtual ~PortPeripheral() = default;
    // nInit (control bit 2) as the port drives it; low holds the device in reset.
    virtual void SetNInit(bool high) = 0;
    // One EPP cycle; false when nothing answers it. address: an address cycle, else data.
    virtual bool EppWrite(bool address, std::uint8_t value) = 0;
    virtual bool EppRead(bool address, std::uint8_t* value) = 0;
};

// The PCF8584 behind the EPP cycles: address cycles reach S1, data cycles the register S1
// selects. It is held in reset while nInit is low and leaves reset on its rising edge, with
// every register cleared and PIN set.
// S1 reads: while ESO = 0, the control bits written (PIN, ES1, ES2, ENI, ACK; 0x80 after
// 0x80, 0xA0 after 0xA0); with ESO = 1 the status: PIN, LRB, BER, LAB and BB (0x81 when idle
// with the bus free).
// Data cycles reach S0' (ESO = 0), S2 (ESO = 0, ES1), S3 (ES2, without ES1 when ESO = 1) or
// S0 (ESO = 1; with ES1 the long-distance mode, whose data cycles all reach S0; its 4-wire bus
// is not modelled). S0 is the write-only shift register and the read-only read buffer, which
// each byte on the bus fills when its transfer ends; see Faults::s0ReadBuffer for a write with
// no transfer.
// A write to S1 with ESO = 0, or a reset, lets go of the bus and ends an open transfer without
// a STOP on it. START (STA with ESO, bus free) sends the address already in S0; a START while
// this controller holds the bus is a repeated START, whose address is the next S0 write. STO
// ends the transfer with a STOP and is a NOP when this controller is not master; STA with STO
// while master sends a STOP and then a START, whose address is again the next S0 write.
// In the write direction each S0 write starts the next byte; a write while the byte before is
// still going out (PIN = 1) starts none, as S0 is the only transmit register (what the chip then
// shifts out is not known; here the byte in flight goes on unchanged). After a read address the
// controller is master receiver: each S0 read returns the read buffer and starts the next byte,
// acknowledged when ACK is set. Bytes are traced on the bus when they are started, with the
// acknowledge they will get; a byte that gets no acknowledge from a fault is not handed to the
// slave. A byte's transfer ends at a later status read (Faults::statusReadsPerTransfer), with
// PIN = 0 and LRB = the acknowledge bit. A lost arbitration or a bus error ends it with LAB or
// BER set and PIN = 0; this controller is then no longer master, so later S0 writes put nothing
// on the bus and leave PIN at 0. Both bits stay until the next S1 write or reset. The read
// faults (a read address not acknowledged, a read byte that never ends) act in master receiver
// mode; byte numbers of the other faults count from the last START or repeated START.
class Pcf8584 final : public PortPeripheral {
  public:
    Pcf8584(I2cBus& bus, const Faults& faults);

    void SetNInit(bool high) override;
    bool EppWrite(bool address, std::uint8_t value) override;
    bool EppRead(bool address, std::uint8_t* value) override;

    bool InReset() const { return inReset_; }
    int Resets() const { return resets_; }  // completed nInit pulses
    bool BusBusy() const { return master_ || bus_.HeldByOther(); }
    bool Master() const { return master_; }
    std::uint8_t OwnAddress() const { return s0Own_; }     // S0'
    std::uint8_t ClockRegister() const { return s2_; }     // S2
    std::uint8_t VectorRegister() const { return s3_; }    // S3
    std::uint8_t ReadBuffer() const { return s0Buffer_; }  // S0 as a read gives it
    // S0 writes made in master transmitter mode while a byte was still going out (PIN = 1).
    int S0WritesWhileBusy() const { return s0WritesWhileBusy_; }

  private:
    // How the byte in flight ends.
    enum class Outcome : std::uint8_t { Done, LostArbitration, BusError };

    bool Answers() const;
    // The silence knobs count resets from the moment they are switched on, so a knob set
    // while the simulator runs acts from the next command on.
    void NoteSilenceKnobs() const;
    bool Eso() const;
    void Reset();
    std::uint8_t ReadStatus();
    void WriteControl(std::uint8_t value);
    std::uint8_t* DataRegister();
    void WriteData(std::uint8_t value);
    std::uint8_t ReadData();
    void Release();
    // START on the bus; addressInS0: send the byte in S0 as the address at once, else the
    // next S0 write is the address.
    void Start(bool addressInS0);
    void Stop();
    void Send(std::uint8_t byte, bool isAddress);
    void Receive();
    void BeginTransfer(std::uint8_t byte, bool ack, Outcome outcome);
    void EndTransfer();

    I2cBus& bus_;
    const Faults& faults_;

    bool inReset_ = false;
    int resets_ = 0;
    // Resets completed before each silence knob was seen switched on; -1 while it is off.
    mutable int silentUntilFrom_ = -1;
    mutable int silentFromFrom_ = -1;
    std::uint8_t s0Shift_ = 0;   // written by the host, shifted out on the bus
    std::uint8_t s0Buffer_ = 0;  // read by the host: the last byte on the bus
    std::uint8_t s0Own_ = 0;     // S0'
    std::uint8_t s2_ = 0;
    std::uint8_t s3_ = 0;
    std::uint8_t s1_ = 0;  // kept control bits
    bool pin_ = true;
    bool lrb_ = false;
    bool lab_ = false;
    bool ber_ = false;

    // The transfer this controller is master of.
    bool master_ = false;
    bool receiving_ = false;  // master receiver, after a read address
    int byteIndex_ = 0;       // 0: the address byte
    int received_ = 0;        // bytes received since the read address
    int pendingReads_ = 0;    // status reads until the byte in flight has gone out
    std::uint8_t pendingByte_ = 0;
    bool pendingAck_ = false;
    Outcome pendingOutcome_ = Outcome::Done;
    bool awaitingAddress_ = false;  // a repeated START: the next S0 write is an address
    int s0WritesWhileBusy_ = 0;
};

}  // namespace pcmd::sim
