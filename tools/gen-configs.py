#!/usr/bin/env python3
"""Writes configurations as engineers build them, for the compression benchmarks.

The program's own sample (`tavrik32-cli new --cpu 6358 --sample`, exported as JSON) is grown:
its I/O boards, Modbus devices and workstations are repeated with their own addresses, and the
signal rows take names the way substations name them (feeder, cell, equipment, state). The JSON
is written back with `tavrik32-cli import`, so every image is one the program itself writes.
CPU-6358 images hold the records unscrambled, as the controller's compressor sees them.

    tools/gen-configs.py CLI OUT_DIR      writes OUT_DIR/<name>.cfg for every size and mix
"""
import copy
import json
import os
import random
import subprocess
import sys
import tempfile

SUBSTATIONS = ["Северная", "Южная", "Промзона", "Луговая", "Заречная", "Восточная", "Гидроузел", "Кирпичный завод",
               "Насосная-2", "Центральная"]
FEEDERS = ["ВЛ-10 кВ", "КЛ-6 кВ", "ВЛ-35 кВ", "Т1", "Т2", "СВ-10", "ТСН-1", "ТН-10 1С", "ТН-10 2С", "Ввод 10 кВ",
           "ВЛ-110 кВ", "Конденсаторная батарея", "Дугогасящий реактор"]
EQUIPMENT_TS = ["Выключатель включен", "Выключатель отключен", "Тележка в рабочем положении",
                "Тележка в контрольном положении", "Заземляющий нож включен", "Автомат ШП отключен",
                "Неисправность цепей управления", "Срабатывание МТЗ", "Срабатывание ТО", "Срабатывание ЗЗ",
                "АПВ выведено", "Дверь шкафа открыта", "Пружина не заведена", "Газовая защита, сигнал",
                "Перегрев масла", "Неисправность ТН"]
EQUIPMENT_TI = ["Ток фазы A", "Ток фазы B", "Ток фазы C", "Напряжение AB", "Напряжение BC", "Напряжение CA",
                "Активная мощность", "Реактивная мощность", "Частота", "Температура масла", "Коэффициент мощности", "Ток 3I0"]
EQUIPMENT_TU = ["Включить выключатель", "Отключить выключатель", "Сброс сигнализации", "Ввод АПВ", "Вывод АПВ",
                "РПН прибавить", "РПН убавить"]


def cut(text, chars=64):
    return text[:chars]


class Namer:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.cell = 0

    def name(self, prefix, kind):
        if self.rng.random() < 0.3 or self.cell == 0:
            self.cell += 1
            self.feeder = f"{self.rng.choice(SUBSTATIONS)} яч.{self.cell} {self.rng.choice(FEEDERS)}"
        pool = {"TParamsTI": EQUIPMENT_TI, "TParamsTII": EQUIPMENT_TI, "TParamsTU": EQUIPMENT_TU}.get(kind, EQUIPMENT_TS)
        return cut(f"{prefix}.{self.feeder}. {self.rng.choice(pool)}")


def rename_rows(section, namer):
    """Source tables: every stored name gets a realistic text after its item's prefix."""
    for e in section.get("entries", []):
        if e.get("id") == "names" and "texts" in e:
            e["texts"] = [namer.name(t.split(".", 1)[0], section.get("class", "")) for t in e["texts"]]
    for c in section.get("children", []):
        rename_rows(c, namer)


def set_entry(section, ident, value):
    for e in section.get("entries", []):
        if e.get("id") == ident:
            for k in ("u8", "u16", "u32"):
                if k in e:
                    e[k] = value


def entry(section, ident):
    for e in section.get("entries", []):
        if e.get("id") == ident:
            for k in ("u8", "u16", "u32"):
                if k in e:
                    return e[k]
    return None


def grow(sample, boards, devices, workstations, seed):
    j = copy.deepcopy(sample)
    secs = j["sections"]
    namer = Namer(seed)
    io = [s for s in secs if s["class"] in ("TDI32", "TAI16", "TDO32")]
    extra = []
    for i in range(boards):
        b = copy.deepcopy(io[i % len(io)])
        set_entry(b, "number", 16 + i % 200)
        extra.append(b)
    at = max(k for k, s in enumerate(secs) if s["class"] in ("TDI32", "TAI16", "TDO32", "TMPI4", "TUnio96", "TMVS4")) + 1
    secs[at:at] = extra
    for s in secs:
        if s["class"] in ("TPortMODBUS", "TPortRTUTCP"):
            devs = [c for c in s.get("children", []) if c["class"] in ("TRTU", "TRTUTCP")]
            for i in range(devices):
                d = copy.deepcopy(devs[i % len(devs)])
                set_entry(d, "address", 1 + (len(devs) + i) % 247)
                s["children"].append(d)
            set_entry(s, "deviceCount", min(255, len(devs) + devices))
        if s["class"] == "TPortIP":
            pcs = [c for c in s.get("children", []) if c["class"] == "TPC"]
            for i in range(workstations):
                s["children"].append(copy.deepcopy(pcs[i % len(pcs)]))
            set_entry(s, "pcCount", min(255, len(pcs) + workstations))
    for s in secs:
        rename_rows(s, namer)
    proc = secs[0]
    set_entry(proc, "boardCount", min(255, (entry(proc, "boardCount") or 0) + boards))
    return j


# name: (boards, devices per Modbus port, workstations)
CONFIGS = {
    "sample": (0, 0, 0),
    "boards-small": (24, 4, 2),
    "ports-small": (4, 40, 6),
    "boards-large": (180, 10, 4),
    "ports-large": (20, 200, 24),
    "mixed-large": (120, 120, 12),
    "full": (200, 240, 40),
}


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    cli, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        cfg = os.path.join(tmp, "sample.cfg")
        subprocess.run([cli, "new", "--cpu", "6358", "--sample", cfg], check=True, stdout=subprocess.DEVNULL)
        sample = json.loads(subprocess.run([cli, "export", cfg], check=True, capture_output=True).stdout)
        for seed, (name, (b, d, w)) in enumerate(CONFIGS.items()):
            js = os.path.join(tmp, name + ".json")
            with open(js, "w", encoding="utf-8") as f:
                json.dump(grow(sample, b, d, w, seed), f, ensure_ascii=False)
            target = os.path.join(out, name + ".cfg")
            r = subprocess.run([cli, "import", js, target], capture_output=True, text=True)
            if r.returncode != 0 or not os.path.exists(target):
                print(f"gen-configs: {name}: import failed: {r.stderr.strip()}", file=sys.stderr)
                return 1
            print(f"{name}: {os.path.getsize(target)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
