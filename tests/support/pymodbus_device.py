#!/usr/bin/python3
"""A Modbus TCP device served by Debian's pymodbus, an implementation
independent of the one Runnoch uses. It speaks the same command line (--host,
--port, --unit, --size, and --serial DEVICE:BAUD:FORMAT for Modbus RTU on a
serial device) and the same standard input and output as
runnoch-modbus-sim, so that the end-to-end tests can run against either:

  stdout  "listening on HOST:PORT", then "write ID:TABLE ADDRESS = VALUE..."
  stdin   "[ID:]TABLE ADDRESS VALUE..." sets values, "quit" ends
"""
import argparse
import asyncio
import logging
import os
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import ModbusSerialServer, ModbusTcpServer

TABLES = {"co": "co", "coil": "co", "di": "di", "discrete": "di",
          "ir": "ir", "input": "ir", "hr": "hr", "holding": "hr"}


class LoggedBlock(ModbusSequentialDataBlock):
    """A block that prints the writes a client makes."""

    def __init__(self, unit, table, size):
        super().__init__(0, [0] * size)
        self.unit = unit
        self.table = table

    def setValues(self, address, values):  # noqa: N802 (pymodbus' name)
        if not isinstance(values, list):
            values = [values]
        super().setValues(address, values)
        text = " ".join(str(int(v)) for v in values)
        print(f"write {self.unit}:{self.table} {address} = {text}", flush=True)

    def set_quietly(self, address, values):
        ModbusSequentialDataBlock.setValues(self, address, values)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5020)
    parser.add_argument("--unit", type=int, action="append")
    parser.add_argument("--size", type=int, default=1000)
    parser.add_argument("--serial")
    args = parser.parse_args()
    units = args.unit or [1]
    logging.disable(logging.CRITICAL)

    blocks = {}
    slaves = {}
    for unit in units:
        mine = {t: LoggedBlock(unit, t, args.size) for t in ("co", "di", "ir", "hr")}
        blocks[unit] = mine
        slaves[unit] = ModbusSlaveContext(di=mine["di"], co=mine["co"], ir=mine["ir"],
                                          hr=mine["hr"], zero_mode=True)
    context = ModbusServerContext(slaves=slaves, single=False)

    def command(line):
        words = line.split()
        if not words:
            return True
        if words[0] == "quit":
            return False
        unit = units[0]
        table = words[0]
        if ":" in table:
            unit_text, table = table.split(":", 1)
            unit = int(unit_text)
        try:
            block = blocks[unit][TABLES[table.lower()]]
            address = int(words[1])
            values = [int(w) & 0xFFFF for w in words[2:]]
            if not values:
                raise ValueError
            block.set_quietly(address, values)
        except (KeyError, ValueError, IndexError):
            print(f'error: cannot use "{line}"', file=sys.stderr, flush=True)
        return True

    async def run():
        loop = asyncio.get_running_loop()
        if args.serial:
            device, baud, form = (args.serial.split(":") + ["19200", "8E1"])[:3]
            server = ModbusSerialServer(context, framer=ModbusRtuFramer, port=device,
                                        baudrate=int(baud), bytesize=int(form[0]),
                                        parity=form[1].upper(), stopbits=int(form[2]))
            await server.start()
            if server.transport is None:
                print(f"error: cannot open {args.serial}", file=sys.stderr, flush=True)
                return
            task = None
            print(f"listening on {args.serial}", flush=True)
        else:
            server = ModbusTcpServer(context, address=(args.host, args.port),
                                     allow_reuse_address=True, loop=loop)
            task = asyncio.create_task(server.serve_forever())
            await server.serving
            port = server.server.sockets[0].getsockname()[1]
            print(f"listening on {args.host}:{port}", flush=True)
        done = loop.create_future()
        pending = bytearray()

        def finish():
            loop.remove_reader(0)
            if not done.done():
                done.set_result(True)

        def on_input():
            # Raw reads: a buffered reader would keep further lines where
            # the event loop cannot see them.
            chunk = os.read(0, 4096)
            if not chunk:
                finish()
                return
            pending.extend(chunk)
            while b"\n" in pending:
                line, _, rest = bytes(pending).partition(b"\n")
                pending[:] = rest
                if not command(line.decode(errors="replace")):
                    finish()
                    return

        loop.add_reader(0, on_input)
        await done
        if task:
            task.cancel()
        else:
            await server.shutdown()

    asyncio.run(run())


if __name__ == "__main__":
    main()
