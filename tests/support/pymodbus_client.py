#!/usr/bin/python3
"""A Modbus TCP client of Debian's pymodbus, for the tests of Runnoch's
Modbus server: an implementation independent of the server's.

  pymodbus_client.py [--source ADDR] PORT COMMAND...

Each command is one argument and prints one line:
  "read TABLE ADDRESS COUNT"       the values ("1 0 1", "12 65535"), or
                                   "exception N"
  "until TABLE ADDRESS COUNT V..." reads until the values are V... (5 s at
                                   most); prints what it read last
  "write coil ADDRESS 0|1"         function 5; "ok" or "exception N"
  "write hr ADDRESS V"             function 6
  "write hr ADDRESS V V..."        function 16 (two or more values)
A connection that is refused or closed prints "closed" for that command
and every later one.
"""
import logging
import sys
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.exceptions import ModbusException

TABLES = ("coil", "di", "ir", "hr")


def answer(response):
    if response is None:
        return "closed"
    if response.isError():
        code = getattr(response, "exception_code", None)
        return f"exception {code}" if code is not None else "closed"
    return None


def read(client, table, address, count):
    call = {"coil": client.read_coils, "di": client.read_discrete_inputs,
            "ir": client.read_input_registers, "hr": client.read_holding_registers}[table]
    response = call(address, count, slave=1)
    failed = answer(response)
    if failed:
        return failed
    values = response.bits[:count] if table in ("coil", "di") else response.registers
    return " ".join(str(int(v)) for v in values)


def run(client, words):
    verb = words[0]
    if verb in ("read", "until"):
        table, address, count = words[1], int(words[2]), int(words[3])
        wanted = " ".join(words[4:])
        deadline = time.monotonic() + 5
        while True:
            text = read(client, table, address, count)
            if verb == "read" or text == wanted or text == "closed" or time.monotonic() > deadline:
                return text
            time.sleep(0.02)
    if verb == "write":
        table, address, values = words[1], int(words[2]), [int(w) for w in words[3:]]
        if table == "coil":
            response = client.write_coil(address, bool(values[0]), slave=1)
        elif len(values) == 1:
            response = client.write_register(address, values[0], slave=1)
        else:
            response = client.write_registers(address, values, slave=1)
        return answer(response) or "ok"
    return f"unknown command {verb}"


def main():
    logging.disable(logging.CRITICAL)
    args = sys.argv[1:]
    source = None
    if args[:1] == ["--source"]:
        source = (args[1], 0)
        args = args[2:]
    port = int(args[0])
    client = ModbusTcpClient("127.0.0.1", port=port, source_address=source, timeout=2,
                             retries=0, retry_on_empty=False)
    closed = not client.connect()
    for command in args[1:]:
        if not closed:
            try:
                text = run(client, command.split())
            except (ModbusException, OSError, AttributeError):
                text = "closed"
            closed = text == "closed"
        print("closed" if closed else text, flush=True)
    client.close()


if __name__ == "__main__":
    main()
