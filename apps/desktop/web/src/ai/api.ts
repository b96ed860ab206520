// The records of local AI as the program sends them (generated from the back end's type catalogue).
export type {AiBenchmark, AiChoice, AiDownload, AiHardware, AiPhase, AiStatus} from '../generated/bindings';
