#!/usr/bin/env python3
"""An smbus2 script as its users write them: registers of the device at 0x50 on bus 1."""
from smbus2 import SMBus, i2c_msg

with SMBus(1) as bus:
    print("read_byte_data", hex(bus.read_byte_data(0x50, 0x10)))
    bus.write_byte_data(0x50, 0x20, 0xAB)
    print("after write_byte_data", hex(bus.read_byte_data(0x50, 0x20)))
    print("read_i2c_block_data", bus.read_i2c_block_data(0x50, 0x00, 8))
    bus.write_i2c_block_data(0x50, 0x30, [1, 2, 3, 4])
    print("after write_i2c_block_data", bus.read_i2c_block_data(0x50, 0x30, 4))
    print("read_word_data", hex(bus.read_word_data(0x50, 0x40)))
    bus.write_word_data(0x50, 0x50, 0x1234)
    print("after write_word_data", hex(bus.read_word_data(0x50, 0x50)))
    write, read = i2c_msg.write(0x50, [0x60]), i2c_msg.read(0x50, 4)
    bus.i2c_rdwr(write, read)
    print("i2c_rdwr", list(read))
    try:
        bus.read_byte(0x33)
    except OSError as error:
        print("read_byte at 0x33: errno", error.errno)
