// The device controls of a serial port beyond its line settings: the modem lines DTR and RTS and
// the driver's low-latency flag. The serial layer drives real devices through ioctl; a test
// installs a back end of its own to see which calls the layer makes on a device that has modem
// lines and a latency timer (a pseudo-terminal has neither).
#pragma once

namespace os {

enum class ModemLine { Dtr, Rts };

// What a device says to a control request.
enum class DeviceAnswer {
    Done,
    NotSupported,  // the device has no such control (a pty: no modem lines, no latency flag)
    Refused        // the device has it but refused the request
};

class SerialDeviceControl {
public:
    virtual ~SerialDeviceControl() = default;
    virtual DeviceAnswer GetModemLines(int fd, bool& dtrRaised, bool& rtsRaised) = 0;
    virtual DeviceAnswer SetModemLine(int fd, ModemLine line, bool raised) = 0;
    // The driver's ASYNC_LOW_LATENCY flag (TIOCGSERIAL/TIOCSSERIAL).
    virtual DeviceAnswer GetLowLatency(int fd, bool& on) = 0;
    virtual DeviceAnswer SetLowLatency(int fd, bool on) = 0;
};

// The back end of every port opened from now on; nullptr restores the real devices. The back end
// must outlive the ports opened with it.
void SetSerialDeviceControl(SerialDeviceControl* control);

}  // namespace os
